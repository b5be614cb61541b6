#pragma once
// Fake servers that answer each call with the next reply of a script.

#include "fake_kernel.h"

#include <deque>

struct Scripted_reply
{
  int label;
  std::vector<q7_umword_t> words;
  unsigned items = 0;
  q7_umword_t error = 0;
  std::vector<q7_umword_t> item_words = {};  // behind the untyped words
};

class Stub_test : public Fake_kernel_test
{
protected:
  // Slot `slot` answers with the replies in order, the last one for ever.
  void serve(unsigned slot, std::vector<Scripted_reply> replies)
  {
    auto script = std::make_shared<std::deque<Scripted_reply>>(replies.begin(), replies.end());
    k.objects[slot] = [script](Fake::Call const &, q7_utcb *u) {
      Scripted_reply r = script->front();
      if (script->size() > 1)
        script->pop_front();
      if (r.error)
        return Fake::Reply{ 0, 0, r.error };
      std::copy(r.words.begin(), r.words.end(), u->mr);
      std::copy(r.item_words.begin(), r.item_words.end(), u->mr + r.words.size());
      return Fake::Reply{ q7_msgtag(r.label, unsigned(r.words.size()), r.items, 0) };
    };
  }

  // Every slot `slot` got, as calls.
  std::vector<Fake::Call> to(unsigned slot) { return k.calls_to(slot); }
};
