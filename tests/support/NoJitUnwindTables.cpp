// Built into, or preloaded by, the programs of the sanitizer build's suite. Mesa's llvmpipe
// hands the unwind tables of each shader it compiles to the unwinder. The leak check unwinds
// each allocation for its whole stack, and the unwinder allocates while it holds its own
// lock: that allocation's unwind then waits on the same lock forever. Shader code never
// throws, and an unwind that meets a shader's frame just ends there, so the tables go nowhere.
extern "C" void __register_frame(void*) {}
extern "C" void __deregister_frame(void*) {}
