#pragma once
// The upload host's answer to a stored file: "<ok/>", or an element naming why not.

#include <string>

namespace velm {

// Empty when the reply body says the file was stored; otherwise the failure text:
// "Upload failed, invalid response" (not XML), "Upload failed, root node missing"
// (XML without an element), or "Upload failed, error code:" + code + "(" + element
// name + ")" for any element other than "ok".
std::string uploadReplyError(const std::string &body);

} // namespace velm
