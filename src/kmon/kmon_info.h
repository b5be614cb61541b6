#pragma once
// The information pages of "k": one small object per letter, in a list
// sorted by letter (a lower-case letter before its upper case).

class Kmon_info_page
{
public:
  Kmon_info_page(char letter, char const *description);
  virtual void show() = 0;

  static Kmon_info_page *first() { return _first; }
  Kmon_info_page *next() const { return _next; }
  char letter() const { return _letter; }
  char const *description() const { return _description; }

protected:
  ~Kmon_info_page() = default;

private:
  Kmon_info_page *_next = nullptr;
  char _letter;
  char const *_description;
  static Kmon_info_page *_first;
};

// The page of letter, or null.
Kmon_info_page *kmon_info_page(char letter);
// "k" and a letter: the page, or the list of all pages.
void kmon_show_info(char letter);

// Builds the module of "k" and its pages.
void kmon_init_info();
