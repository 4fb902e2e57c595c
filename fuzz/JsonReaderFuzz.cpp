// Any text through the lenient JSON reader, the compact writer and every typed read of each
// member. Fails when written JSON does not read back as the same value, or when a typed read
// throws anything but the errors it documents.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "FuzzWorkspace.h"
#include "component/JsonTool.h"
#include "utils/JsonReader.h"

namespace {

// JSON texts are Unicode: bytes that are not UTF-8 (a page's WebSocket text never holds them)
// cannot be expected to be written back as they came.
bool isUtf8(const uint8_t* p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

template <typename Target>
void readAs(Json::Value& object, const std::string& name)
{
    Target target{};
    try {
        JsonReader(object).attr(name, target);
    } catch (const Json::Exception&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::silenceStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    if (!JsonTool::loadText(std::string(reinterpret_cast<const char*>(data), size), v))
        return 0;

    Json::Value back;
    if (isUtf8(data, size) && (!JsonTool::loadText(JsonTool::toString(v), back) || !(back == v)))
        std::abort();

    if (!v.isObject())
        return 0;
    for (const std::string& name : v.getMemberNames()) {
        readAs<std::string>(v, name);
        readAs<bool>(v, name);
        readAs<int32_t>(v, name);
        readAs<int64_t>(v, name);
        readAs<std::map<std::string, std::string>>(v, name);
        std::atomic<int64_t> counter{0};
        try {
            JsonReader(v).attr(name, counter);
        } catch (const Json::Exception&) {
        } catch (const std::invalid_argument&) {
        } catch (const std::out_of_range&) {
        }
        JsonTool::toInt64(v[name]);
        JsonTool::toInt32(v[name]);
    }
    return 0;
}
