// A libcurl easy handle kept for a series of transfers made one after another on one thread
// (the blocks of one upload run): libcurl's per-handle set-up and its internal event machinery
// are then made once per run instead of once per block. Every transfer starts from libcurl's
// defaults again (curl_easy_reset), so no option of one request leaks into the next.
#pragma once

typedef void CURL;

class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // The handle reset to libcurl's defaults; null when libcurl could not make one.
    CURL* fresh();

private:
    CURL* m_handle;
};
