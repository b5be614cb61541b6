// The console multiplexer.

#include "kern/mux_console.h"

#include <stdio.h>

#include "kern/arm/spin_hint.h"
#include "kern/kernel_clock.h"

Input_activation Mux_console::_activation;

// Reports the full length whatever the single consoles return, even when none has output enabled.
int Mux_console::write(char const *text, size_t len)
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    if (_consoles[i]->output_enabled())
      _consoles[i]->write(text, len);
  return static_cast<int>(len);
}

// Consoles are asked in array order without waiting, so a lower position wins when several have
// input. The scan stops at the first character and leaves those of later consoles for the next
// call.
int Mux_console::poll_once(bool *polled)
{
  *polled = false;
  for (unsigned i = 0; i < _nr_consoles; ++i)
    {
      if (!_consoles[i]->input_enabled())
        continue;
      *polled = true;
      int c = _consoles[i]->getchar(false);
      if (c != -1)
        return c;
    }
  return -1;
}

int Mux_console::getchar(bool blocking)
{
  // This test comes before the pending key, so a key held back by fetch_pending_key stays stored
  // while input is blocked and is delivered afterwards.
  if (input_blocked())
    return -1;

  if (_pending_key != -1)
    {
      int c = _pending_key;
      _pending_key = -1;
      return c;
    }

  for (;;)
    {
      bool polled;
      int c = poll_once(&polled);
      // Even a blocking call returns -1 when no console has input enabled, since a loop that asks
      // nobody could not end by itself.
      if (c != -1 || !polled || !blocking)
        return c;
      spin_hint();
    }
}

// A positive answer from a console wins at once. Otherwise the result is 0 if an enabled console
// answered 0, and -1 if none did.
int Mux_console::char_avail()
{
  int result = -1;
  for (unsigned i = 0; i < _nr_consoles; ++i)
    {
      if (!_consoles[i]->input_enabled())
        continue;
      int r = _consoles[i]->char_avail();
      if (r > 0)
        return r;
      if (r == 0)
        result = 0;
    }
  return result;
}

Mword Mux_console::get_attributes() const
{
  Mword attr = 0;
  for (unsigned i = 0; i < _nr_consoles; ++i)
    attr |= _consoles[i]->get_attributes();
  return attr;
}

bool Mux_console::register_console(Console *c, unsigned pos)
{
  if (c->failed() || _nr_consoles == Max_consoles || pos >= Max_consoles)
    return false;

  // Clamping keeps the array free of gaps: with three consoles, position 7 becomes 3. Inserting at
  // 1 instead moves entry 2 to 3, then 1 to 2, from the top down so that nothing is overwritten
  // before it is copied.
  if (pos > _nr_consoles)
    pos = _nr_consoles;
  for (unsigned i = _nr_consoles; i > pos; --i)
    _consoles[i] = _consoles[i - 1];
  _consoles[pos] = c;
  ++_nr_consoles;
  return true;
}

void Mux_console::change_state(Mword require, Mword exclude, Mword and_mask, Mword or_mask)
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    {
      Console *c = _consoles[i];
      Mword attr = c->get_attributes();
      if (require && !(attr & require))
        continue;
      if (exclude && (attr & exclude))
        continue;
      // An and_mask of all ones with Enabled in or_mask switches a console on; ~Enabled with 0
      // switches it off. State bits outside Enabled survive both.
      c->set_state((c->state() & and_mask) | or_mask);
    }
}

// The two passes split the consoles by attr: the first takes those sharing a bit with it, the
// second all the rest, so each console is changed by one pass only.
void Mux_console::start_exclusive(Mword attr)
{
  change_state(attr, 0, ~Mword(0), Enabled);
  change_state(0, attr, ~Mword(Enabled), 0);
}

void Mux_console::end_exclusive(Mword attr)
{
  change_state(attr, 0, ~Mword(Enabled), 0);
  change_state(0, attr, ~Mword(0), Enabled);
}

Console *Mux_console::find_console(Mword mask) const
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    if (_consoles[i]->get_attributes() & mask)
      return _consoles[i];
  return nullptr;
}

// States are stored by position, so the array needs nr_consoles() elements, and a console
// registered between saving and restoring would shift the assignment.
void Mux_console::save_states(Mword *states) const
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    states[i] = _consoles[i]->state();
}

void Mux_console::restore_states(Mword const *states)
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    _consoles[i]->set_state(states[i]);
}

// Each enabled console with input gives up one character per call, even when a key is already
// pending. The first one read is kept; getchar hands it out before polling.
void Mux_console::fetch_pending_key()
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    {
      Console *c = _consoles[i];
      if (!c->input_enabled() || c->char_avail() <= 0)
        continue;
      int key = c->getchar(false);
      if (_pending_key == -1)
        _pending_key = key;
    }
}

void Mux_console::block_input_for(Unsigned64 us)
{
  _blocked_until = kernel_clock_us() + us;
}

// Reads consoles whether or not their input is enabled, and discards what it reads. The matcher is
// static, so progress on the word carries over between calls. On a match it returns at once,
// leaving the characters behind the word for normal reading.
bool Mux_console::drain_for_activation()
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    for (int c; (c = _consoles[i]->getchar(false)) != -1;)
      if (_activation.feed(c))
        return true;
  return false;
}

bool Mux_console::input_blocked()
{
  if (!_blocked_until)
    return false;

  // The comparison is strict: blocking for 500 at clock 1000 stores 1500, and input opens at 1501.
  // The all-ones value of block_input can never be below the clock, so only the typed word ends
  // that block.
  if (_blocked_until < kernel_clock_us())
    {
      _blocked_until = 0;
      return false;
    }

  if (!drain_for_activation())
    return true;

  puts("\nKMON: Input activated.");
  _blocked_until = 0;
  return false;
}

namespace {

// The capability column: what the console can do, six characters wide.
char const *capability_name(Mword attr)
{
  switch (attr & (Console::Out | Console::In))
    {
    case Console::Out | Console::In: return "InOut ";
    case Console::Out: return "Output";
    case Console::In: return "Input ";
    default: return "      ";
    }
}

// The state column, fifteen characters wide.
char const *state_name(Mword state)
{
  // Indexed by the state's Enabled bits, so the order of the names must follow the bit values.
  static char const *const names[] = {
    "Disabled       ", "Output disabled", "Input disabled ", "Enabled        ",
  };
  if (state & Console::Failed)
    return "FAILED!        ";
  return names[state & Console::Enabled];
}

// The name of attribute bit 2..15.
char const *kind_name(unsigned bit)
{
  static char const *const names[] = { "Direct", "Uart", "Push", "Gzip", "Buffer", "Kdb" };
  unsigned const first = 2;
  return bit - first < sizeof(names) / sizeof(names[0]) ? names[bit - first] : "???";
}

}

void Mux_console::list_consoles() const
{
  for (unsigned i = 0; i < _nr_consoles; ++i)
    {
      Console const *c = _consoles[i];
      Mword attr = c->get_attributes();
      printf("  %08lx  %s  (%s)  ", static_cast<unsigned long>(attr), capability_name(attr),
             state_name(c->state()));
      for (unsigned bit = 2; bit < 16; ++bit)
        if (attr & (Mword(1) << bit))
          printf("%s ", kind_name(bit));
      printf("\n");
    }
}
