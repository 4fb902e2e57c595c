// Any bytes as the progress file of a real file, read the way a resumed upload reads it, then
// the record's geometry and JSON form. The file's size and modification time are fixed, so a
// progress file can match them (see the seeds).
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <json/value.h>

#include "FuzzWorkspace.h"
#include "model/FileData.h"
#include "utils/StateDir.h"

namespace {
const char* const kData = "./data.bin";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::enterWorkspace(argc, argv);
    fuzzsupport::writeFixture(kData, 5000, 1600000000);
    fuzzsupport::silenceStreams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto shared = std::make_shared<FileData>();
    FileData& record = *shared;
    record.setPathLoc(kData);
    record.m_pathCfg = record.genCfgPath();
    std::string error;
    StateDir::prepare(record.m_pathCfg, error);
    std::ofstream(record.m_pathCfg, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    record.loadCfg();
    record.blockSizeSec();
    record.lenLocSec();
    Json::Value v;
    record.toJson(v);
    ::unlink(record.m_pathCfg.c_str());
    return 0;
}
