// Where a session's selection commands find dialogs and the clipboard: the main window in the
// program, a stand-in in tests.
#pragma once
#include "SingleData.h"

// Called on the thread that runs commands; each call gathers paths and hands them back to the
// session named in d (selFiles, selFolder, selPasted).
class SelectionHost {
public:
    virtual ~SelectionHost() = default;
    virtual void openFiles(SingleData& d) = 0;
    virtual void openFolder(SingleData& d) = 0;
    virtual void paste(SingleData& d) = 0;

protected:
    SelectionHost() = default;
    SelectionHost(const SelectionHost&) = default;
    SelectionHost& operator=(const SelectionHost&) = default;
};
