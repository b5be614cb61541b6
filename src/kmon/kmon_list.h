#pragma once
// The list widget of the debugger's views: a page of items of a subclass,
// one line each, with a cursor, paging, a regular-expression filter over
// the lines and modes the subclass cycles through. The subclass walks its
// items; the widget counts only the items whose line passes the filter.

#include "kmon/regex.h"
#include "types/types.h"

struct Strbuf;

class Kmon_list
{
public:
  enum : unsigned
  {
    Line_size = 256,
    Filter_size = 20,
  };

  Kmon_list();
  Kmon_list(Kmon_list const &) = delete;
  Kmon_list &operator=(Kmon_list const &) = delete;

  // The text after "Objs" on the status row.
  virtual char const *mode_name() { return "[std mode]"; }
  // Space: the next mode.
  virtual void next_mode() {}
  // "s": the next sort order.
  virtual void next_sort() {}
  // The first item, null for none.
  virtual void *head() = 0;
  // Appends item's line.
  virtual void show_item(Strbuf *b, void *item) = 0;
  virtual char const *header() = 0;
  // Moves *item one step in direction dir (+1 or -1): 0 when there is no
  // further item.
  virtual int seek(int dir, void **item) = 0;
  // Return: nonzero to stay in the list.
  virtual int enter_item(void *item) { return 1; }
  // Tab: the item to jump to.
  virtual void *follow_link(void *item) { return item; }
  // Any other key: nonzero when the subclass handled it.
  virtual int handle_key(void *item, int key) { return 0; }
  // The item above item, for the indentation; null at the top level.
  virtual void *parent(void *item) { return nullptr; }
  // The item to show in the current mode in place of item.
  virtual void *valid_item(void *item) { return item; }

  // The list's interactive loop, until a key leaves it.
  void show();

  // item's line (one blank per parent level, then the subclass's text) in
  // the list's line buffer; null for a null item or a line the filter
  // rejects.
  char const *render(void *item);
  // Moves *item up to |count| steps in the direction of count's sign over
  // the items that render; the steps made. text, when given, gets the line
  // of the item reached.
  int step(int count, void **item, char const **text = nullptr);

  // Sets the filter (at most 19 characters); false, and no filter, when
  // it does not compile.
  bool set_filter(char const *text);
  void clear_filter();

protected:
  // The state of one page.
  struct Page
  {
    unsigned lines;   // drawn
    unsigned cursor;  // line of the cursor
  };

  // Puts start on the first item that passes the filter and the cursor on
  // current; current becomes the page's first line when it is elsewhere.
  void place_page(Page *p);
  // The page from start on: its lines (the last one's item in _last).
  void draw_page(Page *p);
  // The item on line of the page, or null.
  void *item_at(unsigned line);
  // The cursor and paging keys; false for other keys.
  bool cursor_key(int key, Page *p, bool *redraw);
  // Edits the filter on the status row; false when it did not compile.
  bool edit_filter();

  void *_start = nullptr;
  void *_last = nullptr;
  void *_current = nullptr;
  char _filter[Filter_size] = {};
  unsigned _page_lines;
  Kmon_regex _regex;
};
