// The program's own threads come and go through the signal interface: a
// new thread gets its handler here (which becomes its pager and exception
// handler, with its UTCB, in the task), and an ending one gives it back.

#include "signal_objects.h"

namespace Rilo {

namespace {

enum : std::uint32_t
{
  Item_own_selector = 0x3e,   // a capability of this very task, by selector
  Selector_mask = 0xfffff000,
};
enum : long { Too_short = -1001, No_memory = -12 };

bool local(std::uint32_t const *item)
{
  return (item[0] & Item_own_selector) == Item_own_selector;
}

}

Thread_signal_handler *Signal_manager::handler(std::uint32_t selector)
{
  for (unsigned i = 0; i < _thread_count; ++i)
    if (_threads[i]->thread().cap() == selector)
      return _threads[i];
  return nullptr;
}

long Signal_manager::setup_thread(std::uint32_t const *mr, unsigned words, unsigned items)
{
  if (words < 2 || items < 2)
    return Too_short;
  std::uint32_t const *caller_item = mr + words;
  std::uint32_t const *new_item = caller_item + 2;
  if (!local(caller_item))
    return Err_non_local_cap;
  Thread_signal_handler *caller = handler(caller_item[1] & Selector_mask);
  if (!caller)
    return Err_unknown_thread;
  if (!local(new_item))
    return Err_non_local_cap;
  Q7::Cap const thread(new_item[1] & Selector_mask);
  // The message registers go to the calls below.
  q7_umword_t const utcb = mr[1];
  if (!_registry || !_setup.map || !_setup.bind || _thread_count == Max_threads)
    return No_memory;
  auto *h = new Thread_signal_handler(*_setup.map, *this, thread, utcb);
  h->signals().set_mask(caller->signals().mask());
  Q7::Cap const gate = _registry->register_object_new_gate(h);
  if (!gate.is_valid()) {
    delete h;
    return No_memory;
  }
  if (long const e = _setup.bind(thread, gate, utcb); e < 0) {
    _registry->unregister_object(h, true);
    delete h;
    return e;
  }
  h->share_with_thread();
  add_thread(h);
  return 0;
}

long Signal_manager::remove_thread(std::uint32_t const *mr, unsigned words, unsigned items)
{
  if (words < 1 || items < 1)
    return Too_short;
  if (!local(mr + words))
    return Err_non_local_cap;
  std::uint32_t const selector = mr[words + 1] & Selector_mask;
  unsigned at = 0;
  while (at < _thread_count && _threads[at]->thread().cap() != selector)
    ++at;
  if (at == _thread_count)
    return Err_non_local_cap;
  Thread_signal_handler *h = _threads[at];
  for (--_thread_count; at < _thread_count; ++at)
    _threads[at] = _threads[at + 1];
  h->stop_sharing();
  _registry->unregister_object(h, true);
  delete h;
  return 0;
}

}
