#include "component/MediaFile.h"

#include <QCoreApplication>
#include <memory>

#include <boost/filesystem/path.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "utils/UnitConvert.h"
#include "utils/AgentLog.h"

namespace {

struct InputCloser {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};

// The extensions whose files are opened to find their length.
const char* const kMediaExtensions[] = {".mp4", ".mp3", ".aac"};

}  // namespace

MediaFile::MediaFile(const std::string& path)
{
    for (const char* ext : kMediaExtensions)
        m_medias.emplace(ext, true);
    probe(path);
}

bool MediaFile::probes(const std::string& ext)
{
    for (const char* media : kMediaExtensions)
        if (ext == media)
            return true;
    return false;
}

std::string MediaFile::unknownDuration() { return UnitConvert::toTime(0); }

void MediaFile::probe(const std::string& path)
{
    const std::string ext = boost::filesystem::path(path).filename().extension().string();
    if (m_medias.find(ext) == m_medias.end())
        return;

    AVFormatContext* raw = nullptr;
    const int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        char err[255] = {};
        av_strerror(rc, err, sizeof err);
        // Any file with a media extension is tried: a failure is detail, not news.
        agentLog().debug(QCoreApplication::translate("MediaFile", "Opening the file failed: %1, error code: %2").arg(QString::fromStdString(path), QString::fromUtf8(err)));
        return;
    }
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0)
        return;
    // A container that states no length (or a nonsensical one) reports none.
    if (ctx->duration == AV_NOPTS_VALUE || ctx->duration <= 0)
        return;
    const int64_t secs = ctx->duration / AV_TIME_BASE;
    m_duration = secs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(secs);
}

std::string MediaFile::duration() const { return UnitConvert::toTime(m_duration); }
