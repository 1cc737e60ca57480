// The pieces of the http_* built-ins other code (and the tests) call: the
// header text built from a ds_map and the three result steps.
#pragma once

#include <cstdint>

class CAsyncEvent;

// The header lines of the map's entries, "<key>: <value>\r\n" each, in the
// map's order, as a new memory-manager text the caller frees (the empty text
// for an index that names no map). A "Content-Length" key (any letter case)
// lowers *content_length to its number when that is smaller or the length
// is negative; written exactly so, its line carries *content_length. A
// "Cookie" key (any letter case) sets *no_cookies. An entry whose key or
// value holds a line break is left out (with a line on the debug console).
char* Http_BuildHeaders(int32_t map_index, int32_t* content_length, bool* no_cookies);

// Result steps (AsyncProcessCallback): each builds the async map, stores its
// index and returns 62. The string step's "result" is the received bytes
// (cut at the first NUL); the buffer step writes them into the buffer whose
// index is the user data, at its position; the file step writes them to the
// path (a std::string) that is the user data.
int32_t Http_OnStringResult(CAsyncEvent* request, void* user_data, int32_t* map_index);
int32_t Http_OnBufferResult(CAsyncEvent* request, void* user_data, int32_t* map_index);
int32_t Http_OnFileResult(CAsyncEvent* request, void* user_data, int32_t* map_index);
