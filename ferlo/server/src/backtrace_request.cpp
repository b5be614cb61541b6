/*
 * Keeps heap copies of requests in a singly linked queue, added at the tail and taken from the
 * head.
 */
#include "backtrace_request.h"

#include <new>

Backtrace_request_list::~Backtrace_request_list()
{
  Backtrace_request r;
  while (take_first(&r))
    ;
}

bool Backtrace_request_list::append(Backtrace_request const &r)
{
  auto *n = new (std::nothrow) Backtrace_request(r);
  if (!n)
    return false;
  n->next = nullptr;
  if (_last)
    _last->next = n;
  else
    _first = n;
  _last = n;
  ++_count;
  return true;
}

bool Backtrace_request_list::take_first(Backtrace_request *r)
{
  Backtrace_request *n = _first;
  if (!n)
    return false;
  *r = *n;
  _first = n->next;
  // Taking the last node must clear the tail too, or append would write through a deleted node.
  if (!_first)
    _last = nullptr;
  --_count;
  delete n;
  return true;
}
