#include "component/TaskMgr.h"

void TaskMgr::stopAll() {}
