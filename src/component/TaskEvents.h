// The events tasks send to the page, each built from typed values: the names and members the
// page reads are written here and nowhere else, for file and folder tasks alike.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include <json/value.h>

class UperSpeeder;

// Pure functions, any thread. Each returns the event ready for UploaderNat::sendJson.
class TaskEvents {
public:
    // The accountant's display texts of a running upload, and the length the server holds.
    struct Progress {
        std::string percent;
        std::string time;
        std::string lenPost;
        std::string speed;
        int64_t lenSvr = 0;
    };
    static Progress progressOf(const UperSpeeder& sp, int64_t lenSvr);

    // percent: the text the page shows ("45%" for a file, "12.50%" for a folder).
    static Json::Value md5Process(const std::string& id, const std::string& percent);
    // The same event as text, byte for byte what the compact writer makes of md5Process: sent
    // for every hashed chunk, so it is written directly.
    static std::string md5ProcessText(const std::string& id, const char* percent);
    static Json::Value md5Complete(const std::string& id, const std::string& digest);
    // A file's hash failed: the code travels as decimal text.
    static Json::Value md5Error(const std::string& id, uint16_t code);
    // A folder's hash phase failed: the id only.
    static Json::Value folderMd5Error(const std::string& id);
    // {"data":<folder>,"id":...,"name":"md5_complete"} around a folder's JSON text (written row by
    // row, with or without its line feed), so a large folder is never held twice as a value.
    static std::string folderMd5Complete(const std::string& id, std::string folderText);
    // What goes before and after the folder's text (without its line feed) in that event.
    static std::pair<std::string, std::string> folderMd5CompleteAround(const std::string& id);

    static Json::Value postProcess(const std::string& id, const Progress& p);
    // A folder's: also the files done and the folder's file count.
    static Json::Value folderPostProcess(const std::string& id, const Progress& p, int32_t fileIndex,
                                         int32_t fileCount);
    static Json::Value postComplete(const std::string& id);
    static Json::Value folderPostComplete(const std::string& id, int32_t completes, int32_t fileCount);
    static Json::Value postStoped(const std::string& id);
    // record: the JSON form of a folder's failed file, whose members come first ("id" then
    // names the folder); null for none. The code travels as a JSON integer.
    static Json::Value postError(const std::string& id, uint16_t code, const std::string& msg,
                                 const Json::Value& record = Json::Value());

    static Json::Value scanProcess(const std::string& id, int32_t count, const std::string& size);
    // The object a folder's JSON form is written into for "scan_complete".
    static Json::Value scanComplete();
};
