// The main audio bus, the script object behind audio_bus_main.
//
// stand-in: the audio front end (buses, effect chains, the mixer) is not
// built yet. There is no bus until someone installs one (tests); the object
// stays its installer's.
#pragma once

class CScriptObject;

// The main bus object, or null.
CScriptObject* Audio_MainBus();
void Audio_SetMainBus(CScriptObject* bus);
