/* The demo's native extension library: its package (demo/game.txt) declares
   demo_ext_square, which the controller calls once a second. Built as
   libdemo_ext.so beside the build tree's demo.win, where the engine finds it
   for the name "demo_ext.dll" the package gives. */
__attribute__((visibility("default"))) double demo_ext_square(double x) { return x * x; }
