/*
 * Setters store the body, stop flag, method, block size and proxy for a derived request to send;
 * the body is up to three pieces pointing at the caller's memory, and response headers in m_heads
 * are read back by name or all together.
 */
#include "network/http/HttpRequest.h"

#include <algorithm>
#include <utility>

HttpRequest& HttpRequest::setHead(HttpHeader*)
{
    return *this;
}

bool HttpRequest::request(const std::string&, const std::string&, const std::string&)
{
    return true;
}

void HttpRequest::stop() {}

HttpRequest& HttpRequest::setPostData(const uint8_t* data, int64_t len, int64_t bizLen)
{
    // A null pointer or negative length becomes an empty piece; pieces 1 and 2 are cleared so an
    // earlier setPostPieces body does not linger.
    m_pieces[0] = {data, data ? std::max<int64_t>(len, 0) : 0};
    m_pieces[1] = m_pieces[2] = BodyPiece();
    m_contentLen = m_pieces[0].len;
    m_bizLen = bizLen;
    return *this;
}

HttpRequest& HttpRequest::setPostPieces(const std::string& head, const uint8_t* data, int64_t len,
                                        const std::string& tail, int64_t bizLen)
{
    m_pieces[0] = {reinterpret_cast<const uint8_t*>(head.data()), static_cast<int64_t>(head.size())};
    m_pieces[1] = {data, data ? std::max<int64_t>(len, 0) : 0};
    m_pieces[2] = {reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int64_t>(tail.size())};
    // Example: a 100-byte head, 4096 data bytes and a 40-byte tail give m_contentLen 4236.
    m_contentLen = m_pieces[0].len + m_pieces[1].len + m_pieces[2].len;
    m_bizLen = bizLen;
    return *this;
}

HttpRequest& HttpRequest::setStoped(std::shared_ptr<std::atomic<bool>> stoped)
{
    m_stoped = std::move(stoped);
    return *this;
}

HttpRequest& HttpRequest::setHead(const std::string& head)
{
    m_head = head;
    return *this;
}

HttpRequest& HttpRequest::setMethod(const std::string& method)
{
    m_method = method;
    return *this;
}

HttpRequest& HttpRequest::setBlockSize(int32_t size)
{
    // Smaller sizes are raised: 4096 becomes 131072.
    m_blockSize = std::max<int32_t>(size, 131072);
    return *this;
}

HttpRequest& HttpRequest::setProxy(const std::string& url, const std::string& userPwd)
{
    m_proxyUrl = url;
    m_proxyPwd = userPwd;
    return *this;
}

std::string HttpRequest::getHead(const std::string& name) const
{
    const auto it = m_heads.find(name);
    return it == m_heads.end() ? std::string() : it->second;
}

std::string HttpRequest::getHeads() const
{
    std::string out;
    for (const auto& kv : m_heads) {
        // A line feed goes only between pairs, so one header gives no trailing newline and none
        // gives "".
        if (!out.empty())
            out += '\n';
        out += kv.first + ":" + kv.second;
    }
    return out;
}
