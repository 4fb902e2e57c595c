// A throw-away system account for tests that need a second user (root only).
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

class TestUser {
public:
    // Creates a user named prefix + this process's id, without home or login shell; ok() tells
    // whether that worked. The account goes with the object.
    explicit TestUser(const std::string& prefix);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    bool ok() const { return m_ok; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // A launcher (AgentProcess::setLauncher) that runs a program as this user.
    std::vector<std::string> launcher() const;
    // Runs fn in a child process that has become this user; returns the int fn returned, or -1.
    int runAs(int (*fn)(void*), void* arg) const;

private:
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_ok = false;
};
