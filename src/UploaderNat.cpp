#include "UploaderNat.h"

#include <malloc.h>

#include <QCoreApplication>

#include "component/BackgroundJobs.h"
#include "component/JsonTool.h"
#include "component/MessageMask.h"
#include "utils/AgentLog.h"

UploaderNat::UploaderNat()
{
    bindMethods();
    m_heartBt.setSendJson([this](Json::Value& v) { sendJson(v); });
}

std::shared_ptr<const AppConfig> UploaderNat::configSnapshot()
{
    if (!m_cfgSnapshot)
        m_cfgSnapshot = std::make_shared<const AppConfig>(m_cfg);
    return m_cfgSnapshot;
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

namespace {

// Parses one message for the log and for the command alike; false for one that is not JSON
// or holds too many values to take in.
bool parseMessage(const std::string& text, Json::Value& root)
{
    // Each parsed value costs about a hundred bytes: a message of little more than commas and
    // zeros would take fifty times its size and many seconds. A real command's values (ids,
    // fields) are longer than this.
    if (!JsonTool::valuesWithin(text, text.size() / UploaderNat::kBytesPerValue + 1024)) {
        agentLog().warning(QCoreApplication::translate("UploaderNat", "A message of %1 bytes holds too many values to take in; it was dropped")
                               .arg(static_cast<qulonglong>(text.size())));
        return false;
    }
    const bool parsed = JsonTool::loadText(text, root);
    // Every message, keys masked, for a developer only: --verbose.
    if (agentLog().enabled(LogLevel::Debug))
        agentLog().debug(QStringLiteral("message: %1").arg(QString::fromStdString(MessageMask::forLog(text, root, parsed))));
    return parsed;
}

}  // namespace

void UploaderNat::handle_json(const std::string& text)
{
    // A large message is parsed on the background thread, so the GUI thread keeps answering
    // every other page; this page's later messages wait their turn behind it.
    if (!m_waitingTexts.empty() || (text.size() > kParseHere && QCoreApplication::instance())) {
        m_waitingTexts.push_back(text);
        if (m_waitingTexts.size() == 1)
            parseFirstWaiting();
        return;
    }
    try {
        auto root = std::make_shared<Json::Value>();
        if (parseMessage(text, *root))
            dispatch(root);
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("UploaderNat", "A command failed: %1").arg(QString::fromStdString(e.what())));
    }
}

void UploaderNat::parseFirstWaiting()
{
    auto text = std::make_shared<std::string>(std::move(m_waitingTexts.front()));
    std::weak_ptr<UploaderNat> session = weak_from_this();
    BackgroundJobs::instance().post([session, text] {
        auto root = std::make_shared<Json::Value>();
        const bool parsed = parseMessage(*text, *root);
        std::string().swap(*text);  // the text's memory goes back before the command runs
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [session, root, parsed]() mutable {
                if (const auto nat = session.lock())
                    nat->parsedWaiting(parsed ? std::move(root) : nullptr);
            },
            Qt::QueuedConnection);
    });
}

void UploaderNat::parsedWaiting(std::shared_ptr<Json::Value> root)
{
    m_waitingTexts.pop_front();
    try {
        if (root)
            dispatch(root);
    } catch (const std::exception& e) {
        agentLog().warning(QCoreApplication::translate("UploaderNat", "A command failed: %1").arg(QString::fromStdString(e.what())));
    }
    root.reset();
    // The parsed tree was millions of small blocks from the background thread's heap: that
    // thread hands the freed pages back to the system (600 MiB stayed taken otherwise).
    BackgroundJobs::instance().post([] { ::malloc_trim(0); });
    if (!m_waitingTexts.empty())
        parseFirstWaiting();
}

void UploaderNat::dispatch(const std::shared_ptr<Json::Value>& root)
{
    const std::string name = root->get("name", "").asString();
    const auto it = m_methods.find(name);
    if (it == m_methods.end())
        return;
    // The parsed message is the command: a tree of many MiB is not copied.
    (this->*(it->second))(*root);
    m_inited = true;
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

void UploaderNat::send_msgs(std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> lock(m_send_mt);
    if (m_transport) {
        try {
            for (std::string& text : texts)
                m_transport(std::move(text));
        } catch (const std::exception&) {
            // The page may already be gone; a lost event is not an error of the sender.
        }
    }
    texts.clear();
    m_heartBt.tick();
}

void UploaderNat::exit()
{
    m_heartBt.stop();
    m_tsk.stopAll();
}
