// Any bytes as one HTTP request to the reference upload server: its HTTP parser, then the
// upload service (block header lines, multipart form, decoding and checks, control and report
// endpoints) as a connection would run them, with blocks checked but not stored.
#include <cstdint>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "FuzzWorkspace.h"
#include "HttpSession.h"
#include "Outcome.h"
#include "ServerOptions.h"
#include "UploadService.h"

namespace http = boost::beast::http;

namespace {
ServerOptions g_options;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_options.store = fuzzsupport::enterWorkspace(argc, argv) + "/store";
    g_options.discard = true;
    g_options.quiet = true;
    fuzzsupport::silenceStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    std::size_t used = 0;
    while (used < size && !parser.is_done() && !ec) {
        const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (n == 0 && !ec)
            break;
        used += n;
    }
    // The end of the input ends a body without a length, as a closed connection would.
    if (!ec && parser.got_some() && !parser.is_done())
        parser.put_eof(ec);
    if (ec || !parser.is_done())
        return 0;

    const IncomingRequest in = HttpSession::incoming(parser.get(), parser.get().body());

    // A fresh service per request: its report would otherwise grow with every input.
    UploadService service(g_options);
    try {
        service.handle(in);
    } catch (const std::exception&) {
        // A connection answers 500 with the message.
    }
    return 0;
}
