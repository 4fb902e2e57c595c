// Creating and removing a system account with useradd/userdel.
#include "TestUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RunProgram.h"

// The name is the prefix plus this process id, so concurrent test runs get distinct accounts; m_ok
// stays false when not root or when any step fails.
TestUser::TestUser(const std::string& prefix) : m_name(prefix + std::to_string(::getpid()))
{
    if (::geteuid() != 0)
        return;
    // A stale account of an earlier run that was killed goes first.
    runProgram("/usr/sbin/userdel", {m_name}, {}, 20000);
    const ProgramOutput made =
        runProgram("/usr/sbin/useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", m_name},
                   {}, 20000);
    // getpwnam is asked only after useradd exited with 0; otherwise the object stays not ok with
    // uid and gid 0.
    const passwd* pw = made.status == 0 ? ::getpwnam(m_name.c_str()) : nullptr;
    if (!pw)
        return;
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_ok = true;
}

TestUser::~TestUser()
{
    // Only an account this object created is removed.
    if (m_ok)
        runProgram("/usr/sbin/userdel", {m_name}, {}, 20000);
}

std::vector<std::string> TestUser::launcher() const
{
    // The trailing "--" ends setpriv's own options, so the program and its arguments appended
    // after it are not read as options.
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(m_uid), "--regid=" + std::to_string(m_gid),
            "--clear-groups", "--"};
}

int TestUser::runAs(int (*fn)(void*), void* arg) const
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // In the child, supplementary groups and the gid are dropped while still root, then the uid;
    // _exit skips the parent's destructors, so this object's copy does not run userdel.
    if (pid == 0) {
        ::close(pipeFds[0]);
        int result = -1;
        if (::setgroups(0, nullptr) == 0 && ::setgid(m_gid) == 0 && ::setuid(m_uid) == 0)
            result = fn(arg);
        (void)!::write(pipeFds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int result = -1;
    // A short read, such as when the child died before writing, gives -1.
    if (::read(pipeFds[0], &result, sizeof result) != sizeof result)
        result = -1;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}
