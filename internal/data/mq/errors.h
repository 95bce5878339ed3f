#pragma once
// The failures of the queue producer, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::mq {

inline constexpr PlainText kMqNotConnected{"MqNotConnected", "rabbitmq producer,连接状态不正常，暂不能发送消息"};
inline constexpr PlainText kMqClosed{"MqClosed", "rabbitmq producer,已关闭"};

}  // namespace qv::mq
