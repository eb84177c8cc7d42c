#pragma once

#include <QString>

// Why a file could not be written, for a box to say: "没有写入权限",
// "磁盘空间不足", "文件夹不存在", or the system's own words with the errno code.
QString FileFailureReason(int code);
