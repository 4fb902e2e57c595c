#include "component/proc_writer.h"

#include "biz/AppConfig.h"
#include "system/DateTime.h"

using Nivora::System::DateTime;

proc_writer::proc_writer() { data.tmPrev = DateTime::getTickCount(); }

void proc_writer::setCfg(std::shared_ptr<const AppConfig> cfg)
{
    m_cfg = std::move(cfg);
    if (m_cfg) {
        // An interval of 0 or below would save on every tick; one second is the floor.
        const int32_t seconds = m_cfg->m_tmSaveProc;
        data.tmFreq = static_cast<uint64_t>(seconds > 0 ? seconds : 1) * 1000;
    }
}

void proc_writer::run()
{
    const uint64_t now = DateTime::getTickCount();
    if (now - data.tmPrev >= data.tmFreq) {
        ent();
        data.tmPrev = now;
    }
}
