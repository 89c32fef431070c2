<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>orvane::BusWindows</name>
    <message>
        <source>波特率格式有误，例如 9600,19200,38400</source>
        <translation>The baud rates are not valid, e.g. 9600,19200,38400</translation>
    </message>
    <message>
        <source>设备地址格式有误，应为 1-247 的范围或列表，例如 1-63 或 3,17,42</source>
        <translation>The addresses are not valid: a range or list from 1 to 247, e.g. 1-63 or 3,17,42</translation>
    </message>
    <message>
        <source>%1 (%2 次)</source>
        <translation>%1 (%2 times)</translation>
    </message>
    <message>
        <source>无法查找: </source>
        <translation>Cannot scan: </translation>
    </message>
    <message>
        <source>已取消，</source>
        <translation>Cancelled, </translation>
    </message>
    <message>
        <source>查找完毕，</source>
        <translation>Scan finished, </translation>
    </message>
    <message>
        <source>已使用地址 %1</source>
        <translation>Now using address %1</translation>
    </message>
    <message>
        <source>已使用地址 %1, %2 bit/s（按“保存设置”保存）</source>
        <translation>Now using address %1, %2 bit/s (“Save settings” keeps it)</translation>
    </message>
    <message>
        <source>故障</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>第 %1 轮, %2 次/秒</source>
        <translation>Round %1, %2 per second</translation>
    </message>
    <message>
        <source>找到 %1 个模块</source>
        <translation>%1 module(s) found</translation>
    </message>
    <message>
        <source>，%1 个无应答</source>
        <translation>, %1 without reply</translation>
    </message>
    <message>
        <source>监听中不发送请求，无法查找模块：先结束监听</source>
        <translation>Listening sends no request, so modules cannot be searched for: stop listening first</translation>
    </message>
    <message>
        <source>监听已结束</source>
        <translation>Listening ended</translation>
    </message>
    <message>
        <source>监听中：列出线路上听到的每个地址，不发送任何请求</source>
        <translation>Listening: every address heard on the line is listed; no request is sent</translation>
    </message>
    <message>
        <source>监听中：%1 个地址, 听到 %2 帧, 跳过 %3 字节</source>
        <translation>Listening: %1 addresses, %2 frames heard, %3 bytes skipped</translation>
    </message>
</context>
<context>
    <name>orvane::CommControl</name>
    <message>
        <source>连接断开</source>
        <translation>Connection lost</translation>
    </message>
</context>
<context>
    <name>orvane::FrmMain</name>
    <message>
        <source>数据采集通讯状态指示</source>
        <translation>Communication status</translation>
    </message>
    <message>
        <source>串口设置</source>
        <translation>Serial settings</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>运行状态指示</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>误码率</source>
        <translation>Broken replies</translation>
    </message>
    <message>
        <source>测试统计</source>
        <translation>Requests sent</translation>
    </message>
    <message>
        <source>MODBUS设置</source>
        <translation>MODBUS settings</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>功 能 码</source>
        <translation>Func.</translation>
    </message>
    <message>
        <source>超始地址</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>设备ID修改操作(子功能号0x0B )</source>
        <translation>Device address (subfunction 0x0B)</translation>
    </message>
    <message>
        <source>地址       </source>
        <translation>Addr.</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read address</translation>
    </message>
    <message>
        <source>地址值范围为：1-63,由设备内部拔码开关决定设置地址</source>
        <translation>Address range 1-63, set by the DIP switch inside the module</translation>
    </message>
    <message>
        <source>观察窗</source>
        <translation>Values</translation>
    </message>
    <message>
        <source>1#温度值</source>
        <translation>1# temp.</translation>
    </message>
    <message>
        <source>1#湿度值</source>
        <translation>1# hum.</translation>
    </message>
    <message>
        <source>2#温度值</source>
        <translation>2# temp.</translation>
    </message>
    <message>
        <source>2#湿度值</source>
        <translation>2# hum.</translation>
    </message>
    <message>
        <source>3#温度值</source>
        <translation>3# temp.</translation>
    </message>
    <message>
        <source>3#湿度值</source>
        <translation>3# hum.</translation>
    </message>
    <message>
        <source>4#温度值</source>
        <translation>4# temp.</translation>
    </message>
    <message>
        <source>4#湿度值</source>
        <translation>4# hum.</translation>
    </message>
    <message>
        <source>数据查询操作</source>
        <translation>Reading</translation>
    </message>
    <message>
        <source>定时时长(ms)</source>
        <translation>Interval (ms)</translation>
    </message>
    <message>
        <source>单次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Cycle</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>二次开发命令观察窗口</source>
        <translation>Command monitor</translation>
    </message>
    <message>
        <source>发送命令:</source>
        <translation>Sent:</translation>
    </message>
    <message>
        <source>开始记录…</source>
        <translation>Start recording…</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>查找模块</source>
        <translation>Find modules</translation>
    </message>
    <message>
        <source>模块总览</source>
        <translation>Module overview</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>语言 / Language</source>
        <translation>语言 / Language</translation>
    </message>
    <message>
        <source>Orvane MODBUS温湿度采集模块工具软件V14.12.12</source>
        <translation>Orvane MODBUS Temperature and Humidity Module Tool V14.12.12</translation>
    </message>
    <message>
        <source>监听</source>
        <translation>Listen</translation>
    </message>
</context>
<context>
    <name>orvane::LineListener</name>
    <message>
        <source>收到数据但无有效帧：波特率是否正确？</source>
        <translation>Data received but no valid frame: is the baud rate right?</translation>
    </message>
    <message>
        <source> …(共 %1 字节)</source>
        <translation> … (%1 bytes in all)</translation>
    </message>
</context>
<context>
    <name>orvane::ModuleScan</name>
    <message>
        <source>端口未能打开</source>
        <translation>the port did not open</translation>
    </message>
</context>
<context>
    <name>orvane::OpenFailure</name>
    <message>
        <source>权限不足：%1 属于 %2 组，请把当前用户加入该组后重新登录</source>
        <translation>Permission denied: %1 belongs to the group %2; add the current user to that group and log in again</translation>
    </message>
    <message>
        <source>设备 %1 不存在（适配器未插入或映射有误）</source>
        <translation>Device %1 does not exist (adapter unplugged or mapped wrongly)</translation>
    </message>
    <message>
        <source>%1 已被其他程序占用</source>
        <translation>%1 is in use by another program</translation>
    </message>
    <message>
        <source>%1 已被其他程序占用（进程 %2）</source>
        <translation>%1 is in use by another program (process %2)</translation>
    </message>
    <message>
        <source>连接被拒绝（%1）</source>
        <translation>Connection refused (%1)</translation>
    </message>
    <message>
        <source>找不到主机（%1）</source>
        <translation>Host not found (%1)</translation>
    </message>
    <message>
        <source>主机不可达（%1）</source>
        <translation>Host unreachable (%1)</translation>
    </message>
    <message>
        <source>连接超时（%1）</source>
        <translation>Connection timed out (%1)</translation>
    </message>
    <message>
        <source>打开 %1 失败：%2</source>
        <translation>Opening %1 failed: %2</translation>
    </message>
    <message>
        <source>%1 已断开：%2</source>
        <translation>%1 disconnected: %2</translation>
    </message>
</context>
<context>
    <name>orvane::OverviewWindow</name>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>1#温度(℃)</source>
        <translation>1# temp. (℃)</translation>
    </message>
    <message>
        <source>1#湿度(%RH)</source>
        <translation>1# hum. (%RH)</translation>
    </message>
    <message>
        <source>2#温度(℃)</source>
        <translation>2# temp. (℃)</translation>
    </message>
    <message>
        <source>2#湿度(%RH)</source>
        <translation>2# hum. (%RH)</translation>
    </message>
    <message>
        <source>3#温度(℃)</source>
        <translation>3# temp. (℃)</translation>
    </message>
    <message>
        <source>3#湿度(%RH)</source>
        <translation>3# hum. (%RH)</translation>
    </message>
    <message>
        <source>4#温度(℃)</source>
        <translation>4# temp. (℃)</translation>
    </message>
    <message>
        <source>4#湿度(%RH)</source>
        <translation>4# hum. (%RH)</translation>
    </message>
    <message>
        <source>故障</source>
        <translation>Fault</translation>
    </message>
    <message>
        <source>最近失败原因</source>
        <translation>Last failure</translation>
    </message>
    <message>
        <source>最近应答时间</source>
        <translation>Last reply</translation>
    </message>
    <message>
        <source>请求数</source>
        <translation>Requests</translation>
    </message>
    <message>
        <source>应答数</source>
        <translation>Replies</translation>
    </message>
    <message>
        <source>失败数</source>
        <translation>Failures</translation>
    </message>
    <message>
        <source>地址超出范围</source>
        <translation>Address out of range</translation>
    </message>
    <message>
        <source>模块总览</source>
        <translation>Module overview</translation>
    </message>
    <message>
        <source>例如 1-5,17</source>
        <translation>e.g. 1-5,17</translation>
    </message>
    <message>
        <source>开始轮询</source>
        <translation>Start polling</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>设备地址:</source>
        <translation>Addresses:</translation>
    </message>
</context>
<context>
    <name>orvane::Polling</name>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为50-60000!</source>
        <translation>The interval you entered is not valid: it must be a number from 50 to 60000!</translation>
    </message>
</context>
<context>
    <name>orvane::PortSelection</name>
    <message>
        <source>请选择端口</source>
        <translation>Please choose a port</translation>
    </message>
    <message>
        <source>所选的串行端口已被其他设备所使用!</source>
        <translation>The selected serial port is in use by another device!</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System information</translation>
    </message>
    <message>
        <source>串口设置保存失败</source>
        <translation>The serial settings could not be saved</translation>
    </message>
    <message>
        <source>串口设置保存成功</source>
        <translation>Serial settings saved</translation>
    </message>
    <message>
        <source>系统提示</source>
        <translation>System notice</translation>
    </message>
</context>
<context>
    <name>orvane::ReadRequest</name>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>The serial port could not be opened; check whether it is in use</translation>
    </message>
</context>
<context>
    <name>orvane::Reading</name>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>连接断开</source>
        <translation>Connection lost</translation>
    </message>
    <message>
        <source>误码</source>
        <translation>Broken replies</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>地址不符</source>
        <translation>Wrong address</translation>
    </message>
    <message>
        <source>功能码不符</source>
        <translation>Wrong function code</translation>
    </message>
    <message>
        <source>字节数不符</source>
        <translation>Wrong byte count</translation>
    </message>
    <message>
        <source>异常码%1</source>
        <translation>Exception %1</translation>
    </message>
    <message>
        <source>地址超出范围</source>
        <translation>Address out of range</translation>
    </message>
    <message>
        <source>报文头错误</source>
        <translation>Bad header</translation>
    </message>
    <message>
        <source>事务号不符</source>
        <translation>Wrong transaction id</translation>
    </message>
</context>
<context>
    <name>orvane::ReadingLog</name>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>记录文件写入失败</source>
        <translation>Writing the record file failed</translation>
    </message>
    <message>
        <source>该文件不是本程序的记录文件，未做任何改动</source>
        <translation>This file is not a record of this program; it was left unchanged</translation>
    </message>
    <message>
        <source>表头不同</source>
        <translation>its header differs</translation>
    </message>
    <message>
        <source>无法读取记录文件</source>
        <translation>The record file could not be read</translation>
    </message>
    <message>
        <source>无法打开记录文件</source>
        <translation>The record file could not be opened</translation>
    </message>
    <message>
        <source>记录已停止</source>
        <translation>recording stopped</translation>
    </message>
    <message>
        <source>文件已被删除</source>
        <translation>the file was deleted</translation>
    </message>
</context>
<context>
    <name>orvane::RequestBoxes</name>
    <message>
        <source>你输入的设备地址格式有误!</source>
        <translation>The device address you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误!</source>
        <translation>The function code you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误!</source>
        <translation>The register count you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误!</source>
        <translation>The start address you entered is not valid!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误,正确的值应该为1-24!</source>
        <translation>The register count you entered is not valid: it must be from 1 to 24!</translation>
    </message>
</context>
<context>
    <name>orvane::ScanCommand</name>
    <message>
        <source>%1  %2/%3, 剩余 %4 s   </source>
        <translation>%1  %2/%3, %4 s left   </translation>
    </message>
    <message>
        <source>地址 %1</source>
        <translation>address %1</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read address</translation>
    </message>
</context>
<context>
    <name>orvane::ScanDialog</name>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>1#温度(℃)</source>
        <translation>1# temp. (℃)</translation>
    </message>
    <message>
        <source>1#湿度(%RH)</source>
        <translation>1# hum. (%RH)</translation>
    </message>
    <message>
        <source>2#温度(℃)</source>
        <translation>2# temp. (℃)</translation>
    </message>
    <message>
        <source>2#湿度(%RH)</source>
        <translation>2# hum. (%RH)</translation>
    </message>
    <message>
        <source>3#温度(℃)</source>
        <translation>3# temp. (℃)</translation>
    </message>
    <message>
        <source>3#湿度(%RH)</source>
        <translation>3# hum. (%RH)</translation>
    </message>
    <message>
        <source>4#温度(℃)</source>
        <translation>4# temp. (℃)</translation>
    </message>
    <message>
        <source>4#湿度(%RH)</source>
        <translation>4# hum. (%RH)</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>查找模块</source>
        <translation>Find modules</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud rates:</translation>
    </message>
    <message>
        <source>设备地址:</source>
        <translation>Addresses:</translation>
    </message>
    <message>
        <source>应答等待余量:</source>
        <translation>Turnaround allowance:</translation>
    </message>
    <message>
        <source>开始查找</source>
        <translation>Start scan</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>使用</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>全部轮询</source>
        <translation>Poll all</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>正在尝试: %1    剩余约 %2 秒</source>
        <translation>Trying: %1    about %2 s left</translation>
    </message>
</context>
<context>
    <name>orvane::SerialLine</name>
    <message>
        <source>设备已挂断（适配器被拔出，或线路另一端已关闭）</source>
        <translation>the device hung up (adapter unplugged, or the other end of the line closed)</translation>
    </message>
</context>
<context>
    <name>orvane::TrendChart</name>
    <message>
        <source>%1#温度</source>
        <translation>%1# temp.</translation>
    </message>
    <message>
        <source>%1#湿度</source>
        <translation>%1# hum.</translation>
    </message>
    <message>
        <source>暂无读数</source>
        <translation>No readings yet</translation>
    </message>
    <message>
        <source>温度(℃)</source>
        <translation>Temperature (℃)</translation>
    </message>
    <message>
        <source>湿度(%RH)</source>
        <translation>Humidity (%RH)</translation>
    </message>
</context>
<context>
    <name>orvane::TrendWindow</name>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>跟随最新</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>回到最新的读数并跟随 (Home)</source>
        <translation>Go back to the newest reading and follow it (Home)</translation>
    </message>
    <message>
        <source>保存图片…</source>
        <translation>Save picture…</translation>
    </message>
    <message>
        <source>导出CSV…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>设备地址: 显示哪个模块的读数</source>
        <translation>Device address: whose readings are shown</translation>
    </message>
    <message>
        <source>设备地址:</source>
        <translation>Device address:</translation>
    </message>
    <message>
        <source>图片保存失败
%1：%2</source>
        <translation>The picture could not be saved
%1: %2</translation>
    </message>
    <message>
        <source>图片已保存：%1</source>
        <translation>Picture saved: %1</translation>
    </message>
    <message>
        <source>正在导出CSV…</source>
        <translation>Exporting CSV…</translation>
    </message>
    <message>
        <source>已导出%1行：%2</source>
        <translation>Exported %1 rows: %2</translation>
    </message>
    <message>
        <source>CSV导出失败
%1：%2</source>
        <translation>CSV export failed
%1: %2</translation>
    </message>
    <message>
        <source>保存图片</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
</context>
<context>
    <name>orvane::WindowController</name>
    <message>
        <source>开始记录（选择已有的记录文件时，在其末尾追加）</source>
        <translation>Start recording (an existing record file is appended to)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>连接断开：%1
正在自动重新连接，连接恢复后继续通讯</source>
        <translation>Connection lost: %1
Connecting again by itself; communication goes on once it is back</translation>
    </message>
    <message>
        <source>无法连接：%1
正在自动重新连接，连接成功后开始通讯</source>
        <translation>Cannot connect: %1
Connecting again by itself; communication starts once connected</translation>
    </message>
    <message>
        <source>%1：波特率在网络连接上不起作用，网关的串口一侧有它自己的设置</source>
        <translation>%1: the baud rate has no effect on a network connection; the gateway&apos;s serial side has its own setting</translation>
    </message>
    <message>
        <source>[记录: %1]</source>
        <translation>[recording: %1]</translation>
    </message>
    <message>
        <source>语言设置保存失败 / The language could not be kept
%1</source>
        <translation>语言设置保存失败 / The language could not be kept
%1</translation>
    </message>
    <message>
        <source>下次启动时界面为英文。
The window will be in English from the next start.</source>
        <translation>下次启动时界面为英文。
The window will be in English from the next start.</translation>
    </message>
    <message>
        <source>下次启动时界面为中文。
The window will be in Chinese from the next start.</source>
        <translation>下次启动时界面为中文。
The window will be in Chinese from the next start.</translation>
    </message>
</context>
<context>
    <name>orvane::WindowListening</name>
    <message>
        <source>[监听]</source>
        <translation>[listening]</translation>
    </message>
    <message>
        <source>无法监听：%1 是 Modbus TCP 网关，它只回答每个客户端自己的请求，没有可监听的共享线路。
透传串口数据的串口服务器（rtu+tcp:// 条目）可以监听。</source>
        <translation>Cannot listen: %1 is a Modbus TCP gateway, which answers only each client&apos;s own requests; there is no shared line to listen to.
A serial device server that passes the line&apos;s bytes through (an rtu+tcp:// entry) can be listened to.</translation>
    </message>
    <message>
        <source>监听中：只接收线路上的数据，不发送任何字节</source>
        <translation>Listening: only receiving what is on the line, sending not one byte</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>Reply</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
</context>
</TS>
