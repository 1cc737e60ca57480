// The six HTTP rows of the file family (http_post_string, http_get,
// http_get_file, http_request, http_get_request_crossorigin,
// http_set_request_crossorigin). The file registrar lists them; their
// handlers start transfers, so the network layer defines them
// (net/http_functions.cpp).
#pragma once

#include <cstdint>

struct RValue;
class CScriptObject;

// http_post_string(url, body) -> request id, or -1
void F_HttpPostString(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// http_get(url) -> request id, or -1
void F_HttpGet(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// http_get_file(url, file name) -> request id, or -1
void F_HttpGetFile(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// http_request(url, method, header map, body) -> request id, or -1
void F_HttpRequest(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args);
// http_get_request_crossorigin() -> ""
void F_HttpGetRequestCrossorigin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                 RValue* args);
// http_set_request_crossorigin(any): nothing
void F_HttpSetRequestCrossorigin(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                                 RValue* args);
