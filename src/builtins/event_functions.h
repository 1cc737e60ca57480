// The event built-ins: a script runs events of objects by hand. They decide
// which object's event runs, with which self and other, and whether a script
// exception is caught on the way; the event dispatch (world/) runs it and the
// async queue (engine/) holds posted async events.
#pragma once

#include <cstdint>

#include "value/rvalue.h"

class CScriptObject;

// event_perform(type, subtype): the calling instance's own event; a script
// exception inside takes the unhandled-exception path, not the caller's try.
void F_EventPerform(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                    RValue* args);
// event_user(n): other-event subtype n + 10 of the calling instance, caught as
// event_perform.
void F_EventUser(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                 RValue* args);
// event_perform_object(object, type, subtype): that object's event with the
// calling instance as self; exceptions pass to the caller.
void F_EventPerformObject(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                          RValue* args);
// event_inherited(): the parent's version of the running event; outside an
// object event "Attempt to dispatch event on non-instance object".
void F_EventInherited(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                      RValue* args);
// event_perform_async(subtype, map): queues an async event whose async_load
// is the map (not checked here).
void F_EventPerformAsync(RValue* result, CScriptObject* self, CScriptObject* other, int32_t argc,
                         RValue* args);
