// The debugger entry of kernel code that tests link without a debugger;
// in a file of its own, so that a test with its own version links that.

extern "C" void kdebug_enter(char const *)
{
}
