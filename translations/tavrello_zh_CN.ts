<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>PictureBox</name>
    <message>
        <source>Opens %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PlayerStatus</name>
    <message>
        <source>Server not found</source>
        <translation>找不到服务器</translation>
    </message>
    <message>
        <source>Connection refused</source>
        <translation>连接被拒绝</translation>
    </message>
    <message>
        <source>Connection timed out</source>
        <translation>连接超时</translation>
    </message>
    <message>
        <source>Certificate not trusted</source>
        <translation>服务器证书不可信</translation>
    </message>
    <message>
        <source>Server error (HTTP %1)</source>
        <translation>服务器错误（HTTP %1）</translation>
    </message>
    <message>
        <source>Server error</source>
        <translation>服务器错误</translation>
    </message>
    <message>
        <source>Playlist unreadable</source>
        <translation>无法读取播放列表</translation>
    </message>
    <message>
        <source>Playlist is empty</source>
        <translation>播放列表为空</translation>
    </message>
    <message>
        <source>Playlist refers to itself</source>
        <translation>播放列表循环引用自身</translation>
    </message>
    <message>
        <source>Playlist too large</source>
        <translation>播放列表过大</translation>
    </message>
    <message>
        <source>Too many redirects</source>
        <translation>重定向次数过多</translation>
    </message>
    <message>
        <source>Server sent no stream</source>
        <translation>服务器没有发送数据流</translation>
    </message>
    <message>
        <source>Address not allowed</source>
        <translation>不允许打开此地址</translation>
    </message>
    <message>
        <source>Format not supported</source>
        <translation>不支持的格式</translation>
    </message>
    <message>
        <source>No sound device available</source>
        <translation>没有可用的音频设备</translation>
    </message>
    <message>
        <source>Connection lost</source>
        <translation>连接已断开</translation>
    </message>
    <message>
        <source>The player stopped unexpectedly</source>
        <translation>播放器意外停止</translation>
    </message>
    <message>
        <source>Cannot play this station</source>
        <translation>无法播放此电台</translation>
    </message>
    <message>
        <source>Choose a station</source>
        <translation>请选择电台</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>正在连接…</translation>
    </message>
    <message>
        <source>Buffering %1%</source>
        <translation>正在缓冲 %1%</translation>
    </message>
    <message>
        <source>Playing</source>
        <translation>正在播放</translation>
    </message>
    <message>
        <source>Playing: %1</source>
        <translation>正在播放：%1</translation>
    </message>
    <message>
        <source>Reconnecting (try %1 of %2)…</source>
        <translation>正在重新连接（第 %1/%2 次）…</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>已停止</translation>
    </message>
    <message>
        <source>Broadcast ended</source>
        <translation>广播已结束</translation>
    </message>
</context>
<context>
    <name>tuner::TransportBar</name>
    <message>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>播放</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Unmute</source>
        <translation>取消静音</translation>
    </message>
    <message>
        <source>Mute</source>
        <translation>静音</translation>
    </message>
    <message>
        <source>Volume</source>
        <translation>音量</translation>
    </message>
</context>
</TS>
