// Play length of audio and video files, for the "duration" of a file record.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

// Probes in the constructor; any thread, one object per probe.
class MediaFile {
public:
    explicit MediaFile(const std::string& path);

    // Hours, minutes and seconds, each at least two digits ("00:00:00" when unknown).
    std::string duration() const;
    int32_t seconds() const { return m_duration; }
    // Whether a file with this extension (its last "." and what follows) is opened at all;
    // every other file has unknownDuration().
    static bool probes(const std::string& ext);
    static std::string unknownDuration();

private:
    void probe(const std::string& path);

    int32_t m_duration = 0;
    std::unordered_map<std::string, bool> m_medias;
};
