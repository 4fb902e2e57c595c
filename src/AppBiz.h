// Process-wide access to the main window.
#pragma once

class MainWindow;

class AppBiz {
public:
    static AppBiz& instance()
    {
        static AppBiz biz;
        return biz;
    }
    // Written once on the GUI thread before any other thread starts.
    MainWindow* m_win = nullptr;

private:
    AppBiz() = default;
};
