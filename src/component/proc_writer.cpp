#include "component/proc_writer.h"

#include "UploaderNat.h"
#include "system/DateTime.h"

using Nivora::System::DateTime;

proc_writer::proc_writer() { data.tmPrev = DateTime::getTickCount(); }

void proc_writer::run()
{
    if (const auto nat = m_nat.lock()) {
        // An interval of 0 or below would save on every tick; one second is the floor.
        const int32_t seconds = nat->config().m_tmSaveProc;
        data.tmFreq = static_cast<uint64_t>(seconds > 0 ? seconds : 1) * 1000;
    }
    const uint64_t now = DateTime::getTickCount();
    if (now - data.tmPrev >= data.tmFreq) {
        ent();
        data.tmPrev = now;
    }
}
