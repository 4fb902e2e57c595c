// Runs a progress accountant for one scope.
#pragma once
#include "component/UperSpeeder.h"

// Starts the accountant and stops it on every way out of a run, so no tick outlives it.
class SpeederRun {
public:
    explicit SpeederRun(UperSpeeder& sp) : m_sp(sp) { m_sp.start(); }
    ~SpeederRun() { m_sp.stop(); }
    SpeederRun(const SpeederRun&) = delete;
    SpeederRun& operator=(const SpeederRun&) = delete;

private:
    UperSpeeder& m_sp;
};
