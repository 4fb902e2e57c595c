// JSON texts in tests: what a page, the agent or the upload server wrote, read back.
#pragma once
#include <string>

#include <json/value.h>

// Parses text into JSON; a null value when it does not parse.
Json::Value parseJson(const std::string& text);
