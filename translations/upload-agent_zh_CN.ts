<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AgentLog</name>
    <message>
        <source>debug</source>
        <translation>调试</translation>
    </message>
    <message>
        <source>info</source>
        <translation>信息</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>error</source>
        <translation>错误</translation>
    </message>
</context>
<context>
    <name>BackgroundJobs</name>
    <message>
        <source>No thread for background work, it runs in the caller: %1</source>
        <translation>无法为后台工作创建线程，改在调用方执行：%1</translation>
    </message>
    <message>
        <source>Background work failed: %1</source>
        <translation>后台工作失败：%1</translation>
    </message>
</context>
<context>
    <name>BlockWriter</name>
    <message>
        <source>The block cipher cannot be set up: %1</source>
        <translation>无法设置数据块加密：%1</translation>
    </message>
    <message>
        <source>Block %1 failed: %2</source>
        <translation>数据块 %1 失败：%2</translation>
    </message>
    <message>
        <source>Block %1 of %2 was not stored: %3</source>
        <translation>%2 的数据块 %1 未保存：%3</translation>
    </message>
</context>
<context>
    <name>DbBatch</name>
    <message>
        <source>Saving to the folder database failed (%1, %2): %3</source>
        <translation>保存到文件夹数据库失败（%1，%2）：%3</translation>
    </message>
</context>
<context>
    <name>DbFolder</name>
    <message>
        <source>Saving the folder&apos;s root row failed: %1</source>
        <translation>保存文件夹的根记录失败：%1</translation>
    </message>
</context>
<context>
    <name>DbTransaction</name>
    <message>
        <source>Saving to the folder database failed: %1</source>
        <translation>保存到文件夹数据库失败：%1</translation>
    </message>
</context>
<context>
    <name>FileData</name>
    <message>
        <source>The progress file %1 is ignored: %2</source>
        <translation>忽略进度文件 %1：%2</translation>
    </message>
    <message>
        <source>The progress file %1 is ignored: %2 changed since it was saved; the upload starts over</source>
        <translation>忽略进度文件 %1：%2 在保存后已改变，重新开始上传</translation>
    </message>
    <message>
        <source>Saved state could not be moved into the state folder: %1</source>
        <translation>无法将保存的状态移入状态文件夹：%1</translation>
    </message>
</context>
<context>
    <name>FolderData</name>
    <message>
        <source>Loading the folder %1 failed: %2</source>
        <translation>加载文件夹 %1 失败：%2</translation>
    </message>
</context>
<context>
    <name>FolderSeler</name>
    <message>
        <source>Saved state could not be moved into the state folder: %1</source>
        <translation>无法将保存的状态移入状态文件夹：%1</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Version: %1</source>
        <translation>当前版本：%1</translation>
    </message>
    <message>
        <source>Protocol version: %1</source>
        <translation>协议版本：%1</translation>
    </message>
    <message>
        <source>System version: %1</source>
        <translation>系统版本：%1</translation>
    </message>
    <message>
        <source>buildAbi: %1</source>
        <translation>buildAbi：%1</translation>
    </message>
    <message>
        <source>CPU architecture: %1</source>
        <translation>CPU构架：%1</translation>
    </message>
    <message>
        <source>Kernel type: %1</source>
        <translation>内核类型：%1</translation>
    </message>
    <message>
        <source>Kernel version: %1</source>
        <translation>内核版本：%1</translation>
    </message>
    <message>
        <source>Host name: %1</source>
        <translation>机器名称：%1</translation>
    </message>
    <message>
        <source>Product type: %1</source>
        <translation>产品类型：%1</translation>
    </message>
    <message>
        <source>Product version: %1</source>
        <translation>产品版本：%1</translation>
    </message>
    <message>
        <source>Do not close this window: it keeps the upload agent loaded</source>
        <translation>请勿关闭此窗口，此窗口用于加载上传组件</translation>
    </message>
    <message>
        <source>Upload Agent</source>
        <comment>tray tool tip</comment>
        <translation>大文件上传控件</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Argument received: %1</source>
        <translation>接收到的参数:%1</translation>
    </message>
    <message>
        <source>Port: %1</source>
        <translation>解析的端口：%1</translation>
    </message>
    <message>
        <source>Starting the server</source>
        <translation>开始启动服务</translation>
    </message>
    <message>
        <source>Listening on port %1</source>
        <translation>启动网络监听,端口：%1</translation>
    </message>
    <message>
        <source>A selection dialog is open already: the new selection request is ignored</source>
        <translation>已有选择窗口打开，忽略新的选择请求</translation>
    </message>
    <message>
        <source>Choose files</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>Choose a folder</source>
        <translation>选择文件夹</translation>
    </message>
    <message>
        <source>No display: the log window and the tray icon are not shown, and file and folder dialogs are not available (pages can still add files and folders by path)</source>
        <translation>没有显示器：日志窗口和托盘图标不显示，文件和文件夹选择窗口不可用（页面仍可按路径添加文件和文件夹）</translation>
    </message>
    <message>
        <source>No system tray is available: this window stands in for the tray icon; closing it quits the upload agent</source>
        <translation>系统托盘不可用：此窗口代替托盘图标，关闭此窗口将退出上传控件</translation>
    </message>
    <message>
        <source>The upload agent ends: it cannot serve pages</source>
        <translation>上传控件退出：无法为页面提供服务</translation>
    </message>
    <message>
        <source>File and folder dialogs need a desktop: &quot;%1&quot; answered with an empty selection</source>
        <translation>文件和文件夹选择窗口需要桌面环境：“%1”以空选择作答</translation>
    </message>
    <message>
        <source>Upload Agent</source>
        <comment>window title</comment>
        <translation>Tervana大文件上传控件(sky6)</translation>
    </message>
</context>
<context>
    <name>MediaFile</name>
    <message>
        <source>Opening the file failed: %1, error code: %2</source>
        <translation>打开文件失败%1 错误码：%2</translation>
    </message>
</context>
<context>
    <name>OriginFiles</name>
    <message>
        <source>%1 or %2</source>
        <translation>%1 或 %2</translation>
    </message>
    <message>
        <source>to allow it, add the argument origins= or write it to %1</source>
        <translation>如需允许，请加入参数 origins= 或写入 %1</translation>
    </message>
</context>
<context>
    <name>OriginPolicy</name>
    <message>
        <source>this user&apos;s pages on http(s)://localhost, 127.0.0.1 and [::1]</source>
        <translation>本用户在 http(s)://localhost、127.0.0.1 和 [::1] 上的页面</translation>
    </message>
</context>
<context>
    <name>SingleInstance</name>
    <message>
        <source>The single-instance lock %1 cannot be used; starting without it</source>
        <translation>无法使用单实例锁 %1，不加锁启动</translation>
    </message>
</context>
<context>
    <name>TaskLog</name>
    <message>
        <source>%1/s</source>
        <translation>%1/秒</translation>
    </message>
    <message>
        <source>a block was not stored (server status, offset or transfer failure)</source>
        <translation>数据块未保存（服务器状态、偏移或传输失败）</translation>
    </message>
    <message>
        <source>the transfer failed while receiving the server&apos;s answer</source>
        <translation>接收服务器应答时传输失败</translation>
    </message>
    <message>
        <source>the file or folder does not exist or cannot be opened</source>
        <translation>文件或文件夹不存在或无法打开</translation>
    </message>
    <message>
        <source>the file is larger than the maximum file size</source>
        <translation>文件超过最大文件大小</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>文件为空</translation>
    </message>
    <message>
        <source>a file of the folder cannot be read</source>
        <translation>文件夹中的文件无法读取</translation>
    </message>
    <message>
        <source>the folder holds more entries than allowed</source>
        <translation>文件夹中的项目数超过限制</translation>
    </message>
    <message>
        <source>the folder is larger than allowed</source>
        <translation>文件夹大小超过限制</translation>
    </message>
    <message>
        <source>a file of the folder is larger than the maximum file size</source>
        <translation>文件夹中的文件超过最大文件大小</translation>
    </message>
    <message>
        <source>the folder holds more files than allowed</source>
        <translation>文件夹中的文件数超过限制</translation>
    </message>
    <message>
        <source>the server failed or its answer is not readable</source>
        <translation>服务器出错或其应答无法读取</translation>
    </message>
    <message>
        <source>the server cannot be reached</source>
        <translation>无法连接服务器</translation>
    </message>
    <message>
        <source>the server reported the address as not found</source>
        <translation>服务器报告地址不存在</translation>
    </message>
    <message>
        <source>the folder&apos;s database has no pending files left</source>
        <translation>文件夹数据库中已没有待上传的文件</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>Upload started: %1 (%2, resuming at %3)</source>
        <translation>开始上传：%1（%2，从 %3 处续传）</translation>
    </message>
    <message>
        <source>Upload started: %1 (%2)</source>
        <translation>开始上传：%1（%2）</translation>
    </message>
    <message>
        <source>Upload finished: %1, %2 bytes sent in %3 s (%4)</source>
        <translation>上传完成：%1，%3 秒内发送 %2 字节（%4）</translation>
    </message>
    <message>
        <source>Upload failed: %1, code %2: %3</source>
        <translation>上传失败：%1，错误码 %2：%3</translation>
    </message>
    <message>
        <source>Upload stopped: %1</source>
        <translation>上传已停止：%1</translation>
    </message>
    <message>
        <source>Hashing started: %1 (%2)</source>
        <translation>开始计算校验值：%1（%2）</translation>
    </message>
    <message>
        <source>Hashing finished: %1, %2 bytes in %3 s (%4)</source>
        <translation>校验值计算完成：%1，%3 秒内 %2 字节（%4）</translation>
    </message>
    <message>
        <source>Hashing failed: %1, code %2: %3</source>
        <translation>校验值计算失败：%1，错误码 %2：%3</translation>
    </message>
    <message>
        <source>Saving the progress of %1 failed: %2</source>
        <translation>保存 %1 的进度失败：%2</translation>
    </message>
    <message>
        <source>Folder scan started: %1</source>
        <translation>开始扫描文件夹：%1</translation>
    </message>
    <message>
        <source>Folder scan finished: %1, %2 files and %3 folders in %4 s</source>
        <translation>文件夹扫描完成：%1，%4 秒内 %2 个文件、%3 个文件夹</translation>
    </message>
    <message>
        <source>Folder hashing started: %1</source>
        <translation>开始计算文件夹校验值：%1</translation>
    </message>
    <message>
        <source>Folder hashing finished: %1 in %2 s</source>
        <translation>文件夹校验值计算完成：%1，用时 %2 秒</translation>
    </message>
    <message>
        <source>Folder upload started: %1</source>
        <translation>开始上传文件夹：%1</translation>
    </message>
    <message>
        <source>Folder upload finished: %1, %2 files, %3 in %4 s (%5)</source>
        <translation>文件夹上传完成：%1，%2 个文件，%4 秒内 %3（%5）</translation>
    </message>
    <message>
        <source>Folder task failed: %1, code %2: %3</source>
        <translation>文件夹任务失败：%1，错误码 %2：%3</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1（%2）</translation>
    </message>
    <message>
        <source>Folder task stopped: %1</source>
        <translation>文件夹任务已停止：%1</translation>
    </message>
    <message>
        <source>Folder task ended: %1: %2</source>
        <translation>文件夹任务中止：%1：%2</translation>
    </message>
    <message>
        <source>A file of a folder failed: %1, code %2: %3</source>
        <translation>文件夹中的文件上传失败：%1，错误码 %2：%3</translation>
    </message>
    <message>
        <source>%1 is not as it was when its stored blocks were read: it is sent again from its start</source>
        <translation>%1 已与读取其已存数据块时不同：将从头重新发送</translation>
    </message>
</context>
<context>
    <name>TaskSlots</name>
    <message>
        <source>A file task could not start: %1</source>
        <translation>文件任务无法启动：%1</translation>
    </message>
</context>
<context>
    <name>UperSpeeder</name>
    <message>
        <source>A progress report failed: %1</source>
        <translation>进度报告失败：%1</translation>
    </message>
    <message>
        <source>The progress timer ended on an unknown error</source>
        <translation>进度计时器因未知错误结束</translation>
    </message>
</context>
<context>
    <name>Uploader</name>
    <message>
        <source>Uploading %1 failed: %2</source>
        <translation>上传 %1 失败：%2</translation>
    </message>
    <message>
        <source>Hashing %1 failed: %2</source>
        <translation>计算 %1 的校验值失败：%2</translation>
    </message>
</context>
<context>
    <name>UploaderNat</name>
    <message>
        <source>A command failed: %1</source>
        <translation>命令执行失败：%1</translation>
    </message>
    <message>
        <source>Saving the folder&apos;s server path failed (%1): %2</source>
        <translation>保存文件夹的服务器路径失败（%1）：%2</translation>
    </message>
    <message>
        <source>Saving the folder&apos;s file fields failed (%1): %2</source>
        <translation>保存文件夹的文件字段失败（%1）：%2</translation>
    </message>
    <message>
        <source>A message of %1 bytes holds too many values to take in; it was dropped</source>
        <translation>一条 %1 字节的消息所含的值过多，无法接收，已丢弃</translation>
    </message>
</context>
<context>
    <name>WebServer</name>
    <message>
        <source>%1 more refused connections not shown</source>
        <translation>另有 %1 次拒绝连接未显示</translation>
    </message>
    <message>
        <source>The server could not start</source>
        <translation>服务启动失败</translation>
    </message>
    <message>
        <source>The server ended on an unexpected error: %1</source>
        <translation>服务因意外错误结束：%1</translation>
    </message>
    <message>
        <source>Connection refused, Host: %1</source>
        <translation>拒绝连接，Host：%1</translation>
    </message>
    <message>
        <source>Connection refused, Origin: %1; %2</source>
        <translation>拒绝连接，Origin：%1；%2</translation>
    </message>
    <message>
        <source>Page connected (origin: %1)</source>
        <translation>连接成功（Origin：%1）</translation>
    </message>
    <message>
        <source>none</source>
        <translation>无</translation>
    </message>
    <message>
        <source>The page does not read its messages (%1 bytes unsent): connection closed</source>
        <translation>连接未读取的消息过多（%1 字节），已关闭连接</translation>
    </message>
    <message>
        <source>Page disconnected</source>
        <translation>连接关闭</translation>
    </message>
    <message>
        <source>Port %1 is taken on %2: another program, perhaps another user&apos;s upload agent, holds it. Start this agent with another port, for example upload-agent port=%3, and give pages that port.</source>
        <translation>端口 %1 在 %2 上已被占用：另一个程序（也许是其他用户的上传控件）正在使用它。请用其他端口启动本控件，例如 upload-agent port=%3，并让页面使用该端口。</translation>
    </message>
    <message>
        <source>Cannot listen on %1 port %2: %3</source>
        <translation>无法在 %1 端口 %2 上监听：%3</translation>
    </message>
    <message>
        <source>Refused a connection: this agent runs in a user namespace that does not map its own user id, so the user behind a connection cannot be told</source>
        <translation>拒绝连接：本控件运行在未映射其自身用户 ID 的用户命名空间中，无法识别连接所属的用户</translation>
    </message>
    <message>
        <source>Refused a connection from user id %1: this agent serves user id %2 only</source>
        <translation>拒绝来自用户 ID %1 的连接：本控件只为用户 ID %2 服务</translation>
    </message>
    <message>
        <source>Refused a connection whose user could not be found (port %1)</source>
        <translation>拒绝无法确定所属用户的连接（端口 %1）</translation>
    </message>
    <message>
        <source>Upload agent %1 started on %2; pages allowed from: %3</source>
        <translation>上传控件 %1 已启动，监听 %2；允许的页面来源：%3</translation>
    </message>
    <message>
        <source>Refused a page from %1: nothing listens on port %2 any more, so who serves it cannot be told; to trust it anyway, list the origin in an origins file</source>
        <translation>拒绝来自 %1 的页面：端口 %2 上已没有程序监听，无法确定由谁提供该页面；如仍要信任它，请将该来源写入 origins 文件</translation>
    </message>
    <message>
        <source>Refused a page from %1: the program serving it on port %2 belongs to user id %3; to trust it anyway, list the origin in an origins file</source>
        <translation>拒绝来自 %1 的页面：在端口 %2 上提供该页面的程序属于用户 ID %3；如仍要信任它，请将该来源写入 origins 文件</translation>
    </message>
    <message>
        <source>127.0.0.1:%1 and [::1]:%1</source>
        <translation>127.0.0.1:%1 和 [::1]:%1</translation>
    </message>
    <message>
        <source>A connection could not be accepted (%1); trying again shortly</source>
        <translation>无法接受连接（%1），稍后重试</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Duplicate start detected, start failed</source>
        <translation>检测到重复启动，启动失败</translation>
    </message>
    <message>
        <source>TLS certificate checks are off (tls-insecure): upload servers&apos; identity is not verified</source>
        <translation>已关闭 TLS 证书校验 (tls-insecure)，上传服务器的身份不再被验证</translation>
    </message>
    <message>
        <source>The log file cannot be written in %1</source>
        <translation>无法在 %1 中写入日志文件</translation>
    </message>
    <message>
        <source>Upload agent stopped</source>
        <translation>上传控件已停止</translation>
    </message>
    <message>
        <source>%1 task threads did not end in time; ending now</source>
        <translation>%1 个任务线程未能及时结束，立即退出</translation>
    </message>
</context>
</TS>
