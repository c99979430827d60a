#pragma once
#include <string>

#include "api/http_types.h"
#include "common/json.h"

namespace core {

/// The controller's error shape: {"message": text}.
inline HttpResult message(int status, const std::string &text) {
    return json_result(status, json::Value(json::Object{{"message", text}}).dump());
}

/// 204 with no body.
inline HttpResult no_content() {
    HttpResult r;
    r.status = 204;
    return r;
}

} // namespace core
