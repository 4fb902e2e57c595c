// Registry of a session's running tasks and cache of the records it handed to the page.
#pragma once
#include <memory>

class UploaderNat;

class TaskMgr {
public:
    void setNat(std::weak_ptr<UploaderNat> nat) { m_nat = std::move(nat); }
    std::weak_ptr<UploaderNat> nat() const { return m_nat; }
    // Stops every registered task (server thread, when the connection closes).
    void stopAll();

private:
    std::weak_ptr<UploaderNat> m_nat;
};
