#pragma once
// The object list of the browser: every registered kernel object its
// filter accepts, one line each, in registry order, with the list modes
// that Space cycles through.

#include "kern/kobject.h"
#include "kmon/kmon_list.h"

class Kmon_kobject_list final : public Kmon_list
{
public:
  typedef bool (*Filter)(Kobject *o);

  struct Mode
  {
    char const *name;
    Filter filter;  // null: every object
  };

  // The modes "[ALL]", "[IRQs]", "[Tasks + Threads]", in Space's order.
  static Mode const modes[];
  static unsigned const mode_count;

  // A list in the first mode.
  Kmon_kobject_list();
  // A list without modes whose filter is filter.
  explicit Kmon_kobject_list(Filter filter);
  ~Kmon_kobject_list() { clear_filter(); }

  char const *mode_name() override;
  void next_mode() override;
  void *head() override;
  void show_item(Strbuf *b, void *item) override;
  char const *header() override { return "[Objects]"; }
  int seek(int dir, void **item) override;
  int enter_item(void *item) override;
  void *follow_link(void *item) override;
  int handle_key(void *item, int key) override;
  void *valid_item(void *item) override;

  static bool is_task(Kobject *o);
  static bool is_thread(Kobject *o);
  static bool is_irq(Kobject *o);

private:
  bool accepts(Kobject *o) const { return !_filter_fn || _filter_fn(o); }
  // The first accepted object from n on in direction dir, or null.
  Kobject *accepted_from(Kobject_registry_node *n, int dir) const;

  Mode const *_mode;
  Filter _filter_fn;
};
