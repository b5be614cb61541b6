#pragma once
// A console that forwards output to every registered console with output
// enabled and collects input from every one with input enabled.

#include "kern/console.h"
#include "kern/input_activation.h"

class Mux_console : public Console
{
public:
  enum : unsigned { Max_consoles = 8 };

  Mux_console() : Console(Enabled) {}

  int write(char const *text, size_t len) override;
  int getchar(bool blocking = true) override;
  int char_avail() override;
  Mword get_attributes() const override;

  // Inserts c at pos (clamped to the end), moving later entries up. Refuses
  // (returns false) a failed console, a full set and a position beyond it.
  virtual bool register_console(Console *c, unsigned pos);

  // Gives every console that has a bit of require (when non-zero) and no
  // bit of exclude (when non-zero) the state (state & and_mask) | or_mask.
  void change_state(Mword require, Mword exclude, Mword and_mask, Mword or_mask);
  // Enables the consoles with attribute attr and disables all others.
  void start_exclusive(Mword attr);
  // Disables the consoles with attribute attr and enables all others.
  void end_exclusive(Mword attr);

  // The first console whose attributes share a bit with mask, or null.
  Console *find_console(Mword mask) const;
  // Copies each console's state into states[index] / back from there.
  void save_states(Mword *states) const;
  void restore_states(Mword const *states);
  // Reads one waiting character into the pending key (when it is free) and
  // drops the characters waiting on further consoles.
  void fetch_pending_key();

  // Blocks input until "input" is typed.
  void block_input() { _blocked_until = Blocked_until_activated; }
  // Blocks input for us microseconds of the kernel clock.
  void block_input_for(Unsigned64 us);
  // Whether input is blocked; drains the consoles to look for the word.
  bool input_blocked();

  // Prints one line per console: attributes, capabilities, state, kinds.
  void list_consoles() const;

  unsigned nr_consoles() const { return _nr_consoles; }
  Console *console(unsigned i) const { return _consoles[i]; }

private:
  static constexpr Unsigned64 Blocked_until_activated = ~Unsigned64(0);

  // Polls every console with input enabled once; returns the first
  // character, -1 when none had one. polled tells whether any was asked.
  int poll_once(bool *polled);
  // Drains every console, feeding the activation matcher.
  bool drain_for_activation();

  int _pending_key = -1;
  unsigned _nr_consoles = 0;
  Console *_consoles[Max_consoles] = {};
  Unsigned64 _blocked_until = 0;    // kernel-clock µs; 0: input not blocked
  static Input_activation _activation;
};
