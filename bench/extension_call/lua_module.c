/* A Lua C module over the bench's native library: require("bench_native")
   gives {sum4 = ..., join = ...}, each calling the library's function. */
#include <lauxlib.h>
#include <lua.h>

double bench_sum4(double a, double b, double c, double d);
const char* bench_join(const char* a, const char* b);

static int l_sum4(lua_State* L) {
  lua_pushnumber(L, bench_sum4(luaL_checknumber(L, 1), luaL_checknumber(L, 2), luaL_checknumber(L, 3),
                               luaL_checknumber(L, 4)));
  return 1;
}

static int l_join(lua_State* L) {
  lua_pushstring(L, bench_join(lua_tolstring(L, 1, NULL), lua_tolstring(L, 2, NULL)));
  return 1;
}

__attribute__((visibility("default"))) int luaopen_bench_native(lua_State* L) {
  static const luaL_Reg functions[] = {{"sum4", l_sum4}, {"join", l_join}, {NULL, NULL}};
  luaL_newlib(L, functions);
  return 1;
}
