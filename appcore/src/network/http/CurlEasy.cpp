/*
 * Owns one libcurl easy handle for its life, reset before each transfer.
 */
#include "network/http/CurlEasy.h"

#include <curl/curl.h>

CurlEasy::CurlEasy() : m_handle(curl_easy_init()) {}

CurlEasy::~CurlEasy()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

CURL* CurlEasy::fresh()
{
    if (m_handle)
        curl_easy_reset(m_handle);
    return m_handle;
}
