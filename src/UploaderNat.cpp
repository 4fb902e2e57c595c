#include "UploaderNat.h"

#include <QCoreApplication>

#include "component/JsonTool.h"
#include "component/MessageMask.h"
#include "utils/AgentLog.h"

UploaderNat::UploaderNat()
{
    bindMethods();
    m_heartBt.setSendJson([this](Json::Value& v) { sendJson(v); }).setCfg(m_cfg);
}

UploaderNat::~UploaderNat() { m_heartBt.stop(); }

void UploaderNat::setTransport(Transport transport, WebServer* webSvr)
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    m_transport = std::move(transport);
    m_webSvr = webSvr;
}

void UploaderNat::bindMethods()
{
    m_methods = {
        {"init", &UploaderNat::init},
        {"open_files", &UploaderNat::open_files},
        {"open_folders", &UploaderNat::open_folders},
        {"add_file", &UploaderNat::add_file},
        {"add_folder", &UploaderNat::add_folder},
        {"check_file", &UploaderNat::check_file},
        {"check_folder", &UploaderNat::check_folder},
        {"post_file", &UploaderNat::post_file},
        {"post_folder", &UploaderNat::post_folder},
        {"update_folder", &UploaderNat::update_folder},
        {"update_childs", &UploaderNat::update_childs},
        {"del_folder", &UploaderNat::del_folder},
        {"scan_folder", &UploaderNat::scan_folder},
        {"stop_file", &UploaderNat::stop_file},
        {"stop_queue", &UploaderNat::stop_queue},
        {"del_file", &UploaderNat::del_file},
        {"paste_files", &UploaderNat::paste_files},
    };
}

void UploaderNat::handle_json(const std::string& text)
{
    try {
        // Parsed once, here on the GUI thread, for the log and for the command alike.
        Json::Value root;
        const bool parsed = JsonTool::loadText(text, root);
        // Every message, keys masked, for a developer only: --verbose.
        if (agentLog().enabled(LogLevel::Debug))
            agentLog().debug(QStringLiteral("message: %1").arg(QString::fromStdString(MessageMask::forLog(text, root, parsed))));
        if (!parsed)
            return;
        handle_json(root);
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("UploaderNat", "A command failed: %1").arg(QString::fromStdString(e.what())));
    }
}

void UploaderNat::handle_json(Json::Value& root)
{
    const std::string name = root.get("name", "").asString();
    const auto it = m_methods.find(name);
    if (it == m_methods.end())
        return;
    Json::Value cmd = root;
    (this->*(it->second))(cmd);
    m_inited = true;
}

void UploaderNat::sendJson(Json::Value& v) { send_msg(JsonTool::toString(v)); }

void UploaderNat::send_msg(const std::string& text) { send_msg(std::string(text)); }

void UploaderNat::send_msg(std::string&& text)
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    if (m_transport) {
        try {
            m_transport(std::move(text));
        } catch (const std::exception&) {
            // The page may already be gone; a lost event is not an error of the sender.
        }
    }
    m_heartBt.tick();
}

void UploaderNat::exit()
{
    m_heartBt.stop();
    m_tsk.stopAll();
}
