// The command session of one page connection: decodes commands, dispatches them, sends events.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <json/value.h>

#include "biz/AppConfig.h"
#include "component/HeartBeater.h"
#include "component/TaskMgr.h"

class FdUploader;
class FileData;
class FolderData;
class SelectionHost;
class WebServer;

// Commands run on the GUI thread, one at a time. sendJson/send_msg may be called from any
// thread. exit() runs on the server thread when the connection closes.
class UploaderNat : public std::enable_shared_from_this<UploaderNat> {
public:
    // Delivers one text frame to the page; set by the server on open and cleared when the
    // session leaves it (tests set their own).
    // Takes the text over: a large event then travels without another copy.
    using Transport = std::function<void(std::string)>;
    using Handler = void (UploaderNat::*)(Json::Value&);

    UploaderNat();
    ~UploaderNat();
    UploaderNat(const UploaderNat&) = delete;
    UploaderNat& operator=(const UploaderNat&) = delete;

    void setTransport(Transport transport, WebServer* webSvr);
    // Where "open_files", "open_folders" and "paste_files" find dialogs and the clipboard; set
    // before the first command. Without one they have no effect.
    void setSelectionHost(SelectionHost* host) { m_selection = host; }

    void handle_json(const std::string& text);
    void handle_json(Json::Value& root);

    void sendJson(Json::Value& v);
    void send_msg(const std::string& text);
    // The same for a text the caller no longer needs (large events such as a folder's listing).
    void send_msg(std::string&& text);
    // Several texts in order, handed over together (emptied).
    void send_msgs(std::vector<std::string>& texts);
    void exit();

    // The settings as "init" writes them (GUI thread only). Whoever may write them through this
    // makes the next task take a new snapshot.
    AppConfig& config()
    {
        m_cfgSnapshot.reset();
        return m_cfg;
    }
    // What a task reads for its whole run: the settings as they are now, never changed after.
    // Taken on the GUI thread by the command that creates the task; one snapshot serves every
    // task until an "init" changes a setting.
    std::shared_ptr<const AppConfig> configSnapshot();
    TaskMgr& tasks() { return m_tsk; }
    HeartBeater& heartbeat() { return m_heartBt; }
    bool inited() const { return m_inited; }

    // Command handlers, one per command name.
    void init(Json::Value& cmd);
    void open_files(Json::Value& cmd);
    void open_folders(Json::Value& cmd);
    void add_file(Json::Value& cmd);
    void add_folder(Json::Value& cmd);
    void check_file(Json::Value& cmd);
    void check_folder(Json::Value& cmd);
    void post_file(Json::Value& cmd);
    void post_folder(Json::Value& cmd);
    void update_folder(Json::Value& cmd);
    void update_childs(Json::Value& cmd);
    void del_folder(Json::Value& cmd);
    void scan_folder(Json::Value& cmd);
    void stop_file(Json::Value& cmd);
    void stop_queue(Json::Value& cmd);
    void del_file(Json::Value& cmd);
    void paste_files(Json::Value& cmd);

    // Chosen paths become records sent to the page (GUI thread). Throw when a path cannot be
    // examined; nothing is sent then.
    void selFiles(const std::vector<std::string>& paths);
    void selFolder(const std::string& path);
    // Pasted local paths, as the clipboard holds them: files and folders, the page's file count
    // limit not applied; entries named "." or ".." and anything else left out.
    void selPasted(const std::vector<std::string>& paths);
    void sendFiles(const std::vector<std::shared_ptr<FileData>>& files);
    void sendFolders(const std::vector<std::shared_ptr<FolderData>>& folders);

    // The file dialog's name filter for a page's filter text ("jpg,png" -> "*.jpg *.png;;*.jpg;;*.png").
    static QString combinFilter(const std::string& filter);
    // "SpeedLimit" of an "init" config, when present, as the whole agent's upload cap.
    static void applySpeedLimit(Json::Value& config);

    bool m_inited = false;
    std::string m_initDir;
    bool m_AllowMultiSelect = true;
    int m_filesLimit = 0;
    QString m_FileFilter = QStringLiteral("Any files(*)");

    // Messages longer than this are parsed off the GUI thread.
    static constexpr size_t kParseHere = 1024 * 1024;
    // A message with more values than one per this many bytes (beyond a small allowance) is
    // dropped: its parsed form would be tens of times its size.
    static constexpr size_t kBytesPerValue = 8;

private:
    void bindMethods();
    void parseFirstWaiting();
    // GUI thread: the first waiting message has been parsed (null: it was not JSON).
    void parsedWaiting(std::shared_ptr<Json::Value> root);
    void dispatch(const std::shared_ptr<Json::Value>& root);
    // This page's messages not yet handled, in order, the first one being parsed (GUI thread).
    std::deque<std::string> m_waitingTexts;
    // A new folder task for the cached folder named by "id", registered; null when there is no
    // such folder or a task for it still runs.
    std::shared_ptr<FdUploader> folderTask(Json::Value& cmd);
    // {"name":"post_error","id","value","msg"}: the answer of a command that cannot be carried out.
    void refuse(const std::string& id, uint16_t code, const std::string& msg);
    // Why a path cannot be uploaded as a file ("" when it can).
    static std::string fileFault(const std::string& path);
    // A file record for a chosen file; null when its size is over the page's limits.
    std::shared_ptr<FileData> fileRecord(const std::string& path, int64_t size);
    // A folder record for a chosen folder, cached for the folder commands that name it.
    std::shared_ptr<FolderData> folderRecord(const std::string& path, const std::string& name);

    std::map<std::string, Handler> m_methods;
    std::mutex m_send_mt;
    Transport m_transport;
    AppConfig m_cfg;
    std::shared_ptr<const AppConfig> m_cfgSnapshot;  // null once m_cfg may have changed
    TaskMgr m_tsk;
    WebServer* m_webSvr = nullptr;
    SelectionHost* m_selection = nullptr;
    HeartBeater m_heartBt;
};
