// Multipart bodies, byte for byte, and the file part's content type.
#include "network/http/HttpContentType.h"
#include "network/http/HttpHeader.h"
#include "network/http/WebForm.h"

#include <gtest/gtest.h>

namespace {
// Copies exactly getLength() bytes from getData() into the string, so zero bytes and line ends
// inside the body are kept instead of ending the text at the first zero byte.
std::string bodyOf(const WebForm& f)
{
    return std::string(reinterpret_cast<const char*>(f.getData()), static_cast<size_t>(f.getLength()));
}
}  // namespace

TEST(WebForm, OneFieldAndOneFilePartByteExact)
{
    // Five bytes given with an explicit length so the zero byte stays in; the expected body shows
    // the file bytes are written unchanged, with no escaping of the CR LF inside them.
    const std::string data("a\0\r\nb", 5);
    WebForm f;
    // Each add call returns the form, so calls chain; for addFile the first argument becomes
    // filename="block" and the last becomes name="file" in the part header.
    f.addField("pathSvr", "L3VwL2EudHh0").addFile("block", data, "file").addEnd();
    // Default boundary: every part opens with "--" plus it, and addEnd writes it with a trailing
    // "--".
    const std::string& b = HttpHeader::boundary();
    // Field parts carry only Content-Disposition; the file part adds Content-Type (octet-stream
    // here, since "block" has no extension) and Content-Transfer-Encoding, and every part's
    // content ends with CR LF before the next boundary.
    const std::string expected = "--" + b + "\r\n"
                                 "Content-Disposition: form-data; name=\"pathSvr\"\r\n"
                                 "\r\n"
                                 "L3VwL2EudHh0\r\n"
                                 "--" + b + "\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"block\"\r\n"
                                 "Content-Type: application/octet-stream\r\n"
                                 "Content-Transfer-Encoding: binary\r\n"
                                 "\r\n" + data + "\r\n"
                                 "--" + b + "--\r\n";
    EXPECT_EQ(bodyOf(f), expected);
    EXPECT_TRUE(f.good());
}

TEST(WebForm, NumberFieldClearAndFrontier)
{
    WebForm f;
    f.addField("x", "1");
    // clear drops everything written so far, so the "x" field never reaches the body checked
    // below.
    f.clear();
    EXPECT_EQ(f.getLength(), 0);
    // setFrontier swaps the boundary for the parts that follow, and the int64_t overload writes
    // the number as decimal text, sign included.
    f.setFrontier("XYZ").addField("n", int64_t{-42}).addEnd();
    EXPECT_EQ(bodyOf(f), "--XYZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n-42\r\n--XYZ--\r\n");
}

TEST(WebForm, FilePartContentTypes)
{
    const uint8_t bytes[] = {1, 2, 3};
    auto shared = boost::shared_array<uint8_t>(new uint8_t[3]{1, 2, 3});
    auto block = std::make_shared<CryptoPP::SecByteBlock>(bytes, sizeof bytes);
    struct Case { const char* name; void (*add)(WebForm&, const uint8_t*, const boost::shared_array<uint8_t>&,
                                                const std::shared_ptr<CryptoPP::SecByteBlock>&); const char* type; };
    // Each case adds the same three bytes in its own way; only the raw pointer overload picks the
    // type from the extension, and that match is case-sensitive, while the shared array and byte
    // block overloads write octet-stream even for "photo.jpg".
    const Case cases[] = {
        {"known extension", [](WebForm& f, const uint8_t* p, auto&, auto&) { f.addFile("photo.jpg", p, 3, "file"); },
         "image/jpeg"},
        {"upper-case extension is not known",
         [](WebForm& f, const uint8_t* p, auto&, auto&) { f.addFile("PHOTO.JPG", p, 3, "file"); },
         "application/octet-stream"},
        {"no extension", [](WebForm& f, const uint8_t* p, auto&, auto&) { f.addFile("block", p, 3, "file"); },
         "application/octet-stream"},
        {"shared array is always octet-stream",
         [](WebForm& f, const uint8_t*, auto& s, auto&) { f.addFile("photo.jpg", s, 3, "file"); },
         "application/octet-stream"},
        {"byte block is always octet-stream",
         [](WebForm& f, const uint8_t*, auto&, auto& k) { f.addFile("photo.jpg", k, "file"); },
         "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebForm f;
        c.add(f, bytes, shared, block);
        const std::string body = bodyOf(f);
        EXPECT_NE(body.find(std::string("\r\nContent-Type: ") + c.type + "\r\n"), std::string::npos) << body;
        // The blank line ending the part headers must be followed directly by the three bytes and
        // CR LF; the length 9 is given so the string holds exactly those nine bytes.
        EXPECT_NE(body.find(std::string("\r\n\r\n\x01\x02\x03\r\n", 9)), std::string::npos);
    }
}

TEST(HttpContentType, LookupIsExactAndDefaultsToOctetStream)
{
    // getType takes an extension with its leading dot; checkType takes a whole path and looks up
    // the extension of its last name.
    const HttpContentType t;
    struct Case { const char* in; bool path; const char* type; };
    // Lookup is exact: "jpg" without its dot and ".JPG" both fall back to octet-stream, a dot in a
    // folder name ("u.d") is not taken as an extension, and only the last extension counts, so
    // "a.tar.txt" is text/plain while ".gz" is not in the table.
    const Case cases[] = {
        {".jpg", false, "image/jpeg"},       {".JPG", false, "application/octet-stream"},
        {".mp3", false, "audio/mp3"},        {".wam", false, "video/x-ms-wma"},
        {".xquery", false, "text/xml"},      {"", false, "application/octet-stream"},
        {"jpg", false, "application/octet-stream"},
        {"/home/u/song.mp3", true, "audio/mp3"}, {"/home/u.d/readme", true, "application/octet-stream"},
        {"a.tar.txt", true, "text/plain"},   {"archive.tar.gz", true, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.path ? t.checkType(c.in) : t.getType(c.in), c.type);
    }
}

// A block sent from its own buffer: the form's head, the bytes and the tail make the same body
// as the form that copies the bytes in.
TEST(WebForm, HeadBytesAndTailMatchTheCopiedForm)
{
    struct Row {
        const char* name;
        std::string data;
    };
    // The binary row holds "--" and CR LF to show the bytes are never scanned for the boundary;
    // the large row is 1 MiB of one byte value.
    const Row rows[] = {
        {"empty block", std::string()},
        {"one byte", "x"},
        {"binary with line ends", std::string("\0\r\n--\r\n\0", 8)},
        {"large", std::string(1 << 20, '\x5a')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WebForm copied;
        copied.addField("pathSvr", "cA==").addField("pathRel", "").addFile("block", r.data, "file").addEnd();
        WebForm split;
        // addFileHead writes the file part up to and including the blank line after its headers
        // and no end; fileTail then supplies the CR LF and closing boundary that addFile plus
        // addEnd would write.
        split.addField("pathSvr", "cA==").addField("pathRel", "").addFileHead("block", "file");
        EXPECT_EQ(bodyOf(split) + r.data + split.fileTail(), bodyOf(copied));
    }
}
