#include "component/Uploader.h"


Uploader::Uploader()
    : m_stoped(std::make_shared<std::atomic<bool>>(false)), m_stopManual(std::make_shared<std::atomic<bool>>(false))
{
}

Uploader::~Uploader() = default;

bool Uploader::checkLenLoc() { return true; }
void Uploader::check() {}
void Uploader::post() {}
void Uploader::stop(bool tip)
{
    m_stopManual->store(true);
    m_stoped->store(true);
    m_stopTip = tip;
}
bool Uploader::safeCheck() { return true; }
void Uploader::clearWork() {}
void Uploader::post_error(uint16_t, const std::string&) {}
void Uploader::post_complete() {}
void Uploader::post_process() {}
void Uploader::post_stoped() {}
void Uploader::md5_process(int) {}
void Uploader::md5_error(uint16_t) {}
void Uploader::md5_complete(const std::string&) {}
