// Uploads one file of a folder during the folder's upload phase, resuming after the blocks
// already on the server.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "component/Uploader.h"
#include "utils/ListenerList.h"

class event_item;
class FolderData;
class TaskThreads;

// Made and wired by the folder task's hand-out, then started once; runs on one of the folder
// task's threads (or, without them, a detached thread of its own) that holds the worker alive. Its stop flags are the folder task's, shared with
// every other worker, so it never clears them. Signals are raised on the worker's thread.
class ChildUploader : public Uploader {
public:
    ChildUploader() = default;
    ~ChildUploader() override = default;

    // Every block of the file is on the server.
    ListenerList<> entComplete;
    // One block was stored: its plain length.
    ListenerList<uint64_t> entBlockComplete;
    // Body bytes handed to the network, as the block writer passes them on.
    ListenerList<uint64_t, uint64_t, uint64_t> entProcess;
    // The upload failed: (code, server message).
    ListenerList<uint16_t, const std::string&> entError;
    // The worker is about to release its slot.
    ListenerList<> entEnd;

    std::shared_ptr<FolderData> m_folder;
    std::shared_ptr<event_item> m_event;
    // The folder task's threads, reused from file to file; unset or gone: a thread of its own.
    std::weak_ptr<TaskThreads> m_threads;

    // Shares the folder task's flags instead of owning its own.
    void shareFlags(StopFlag stoped, StopFlag stopManual);
    void post() override;
    // The same work on the calling thread, returning when it is done (a thread of the folder
    // task's set that runs one file after another).
    void postHere();
    void post_error(uint16_t code, const std::string& msg) override;

private:
    static void post_thread(std::shared_ptr<ChildUploader> worker);
    void upload();
};
