// What the control server needs of the program around it: the main window in the program, a
// stand-in in tests, so the server can be driven without a window.
#pragma once
#include "SingleData.h"

class QString;

// Every call comes from the server thread; the host moves the work to its own thread.
class ServerHost {
public:
    virtual ~ServerHost() = default;
    // One line for the user's log.
    virtual void msg(const QString& text) = 0;
    // The server could not listen (its lines say why) and has ended.
    virtual void svr_connect_err() = 0;
    // A page's message for its session, to be handled later on the thread that runs commands.
    virtual void handJson(SingleData& d) = 0;

protected:
    ServerHost() = default;
    ServerHost(const ServerHost&) = default;
    ServerHost& operator=(const ServerHost&) = default;
};
