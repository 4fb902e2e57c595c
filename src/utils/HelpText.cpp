// The --help text and the version line.
#include "utils/HelpText.h"

#include "AgentVersion.h"
#include "component/CryptTool.h"
#include "component/OriginFiles.h"
#include "utils/CommandLine.h"

// Help is checked first, so "--version --help" in any order prints the usage. Each flag may stand
// at any position, since `hasFlag` scans every argument.
std::optional<std::string> HelpText::forArguments(int argc, char** argv)
{
    if (CommandLine::hasFlag(argc, argv, "--help") || CommandLine::hasFlag(argc, argv, "-h"))
        return usage();
    if (CommandLine::hasFlag(argc, argv, "--version"))
        return version();
    return std::nullopt;
}

// `UPLOAD_AGENT_VERSION` is joined as a C string. The trailing newline lets the caller print the
// result as it is.
std::string HelpText::version() { return std::string("upload-agent ") + UPLOAD_AGENT_VERSION + "\n"; }

std::string HelpText::usage()
{
    // Taken from `CommandLine::defaultPort`, so the help shows the same default (9100) the parser
    // falls back to.
    const std::string port = std::to_string(CommandLine::defaultPort);
    // The first literals are joined at compile time, and `+` works from the `std::string` port
    // onward. The origin file path and the page-key variable come from `OriginFiles` and
    // `CryptTool` constants. The 4 MiB and three old files are written literally and agree with
    // `AgentLog::kFileBytes` and `kOldFiles` only while those keep their values.
    return "Usage: upload-agent [port=N] [origins=ORIGIN,...] [tls-insecure] [--verbose]\n"
           "       upload-agent --help | --version\n"
           "\n"
           "A tray agent that lets a web page on this machine choose local files and folders,\n"
           "hash them and upload them in resumable blocks. The page talks to it over a\n"
           "WebSocket on 127.0.0.1 and [::1].\n"
           "\n"
           "Arguments:\n"
           "  port=N            in the first argument only: the WebSocket port (default " + port + ")\n"
           "  origins=A,B,...   page origins allowed to connect besides pages this user serves\n"
           "                    on http(s)://localhost, 127.0.0.1 or [::1]; origins=*\n"
           "                    allows every origin, origins=null pages opened from file://\n"
           "  tls-insecure      do not check upload servers' TLS certificates (test servers only)\n"
           "  --verbose         also log every received message and the WebSocket library's\n"
           "                    own lines (log=debug does the same)\n"
           "  -h, --help        print this help and exit\n"
           "  --version         print the version and exit\n"
           "\n"
           "Files (more allowed origins, read at start: one a line, # starts a comment):\n"
           "  " + std::string(OriginFiles::systemFile) + "\n"
           "  $XDG_CONFIG_HOME/upload-agent/origins (default ~/.config/upload-agent/origins)\n"
           "Log (the log window's lines; rotated at 4 MiB, three old files kept):\n"
           "  $XDG_STATE_HOME/upload-agent/agent.log (default ~/.local/state/upload-agent/agent.log)\n"
           "\n"
           "Environment:\n"
           "  " + std::string(CryptTool::kPageKeyVariable) + "  the 16-character page key (the page must use the same)\n"
           "  QT_QPA_PLATFORM=offscreen  run without a display: no window, tray icon or\n"
           "                             dialogs; log lines on standard error\n"
           "  LANG=zh_CN.UTF-8           Chinese texts in the window, tray and log\n"
           "\n"
           "Only programs of the user running the agent may connect; other users get HTTP 403.\n"
           "GET /status on the port tells a page whether its origin is allowed.\n"
           "Only one agent runs per user session; a second start exits with status 0.\n";
}
