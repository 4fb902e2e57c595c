// What the connection does with a request once the upload service has looked at it.
#pragma once
#include <chrono>
#include <string>

struct Outcome {
    enum class Kind {
        Answer,  // send status and body
        Drop,    // close the connection without a word
        Reset,   // abort the connection (the peer sees a reset)
        Stall    // keep the connection open and never answer
    };
    Kind kind = Kind::Answer;
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // For Kind::Answer: how long the connection holds the answer back before sending it.
    std::chrono::milliseconds delay{0};
    // For Kind::Answer: the connection ends after the answer even when the client keeps it.
    bool closeAfter = false;
};
