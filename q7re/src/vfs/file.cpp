// The file object's common part: its memory, its name, the mount tree walk
// and opening a path below it.

#include "q7/re/vfs/file.h"

#include <stdlib.h>
#include <string.h>

namespace Vorq::Vfs {

namespace {

bool is_slash(char c) { return c == '/'; }

char const *skip_slashes(char const *p)
{
  while (is_slash(*p))
    ++p;
  return p;
}

// The length of the component p starts with.
unsigned long component_length(char const *p)
{
  unsigned long n = 0;
  while (p[n] && !is_slash(p[n]))
    ++n;
  return n;
}

Mount_node *child_named(Mount_node const *node, char const *component, unsigned long length)
{
  for (Mount_node *c = node->first_child.get(); c; c = c->next_sibling.get())
    if (c->name && strlen(c->name) == length && !memcmp(c->name, component, length))
      return c;
  return nullptr;
}

}

Mount_node::~Mount_node()
{
  mounted.reset();
  next_sibling.reset();
  first_child.reset();
  free(name);
}

Path_rest find_mount(Ref<Mount_node> const &node, char const *path, Ref<Mount_node> *deepest,
                     Ref<Mount_node> *deepest_mounted)
{
  if (path[0] == '.' && (is_slash(path[1]) || !path[1]))
    path = skip_slashes(path + 1);
  Mount_node *current = node.get();
  Mount_node *mounted = current;
  char const *mounted_rest = path;
  while (*path)
    {
      unsigned long const n = component_length(path);
      Mount_node *child = child_named(current, path, n);
      if (!child)
        break;
      path = skip_slashes(path + n);
      current = child;
      if (child->mounted)
        {
          mounted = child;
          mounted_rest = path;
        }
    }
  if (deepest)
    *deepest = current;
  if (deepest_mounted)
    *deepest_mounted = mounted;
  char const *rest = deepest_mounted ? mounted_rest : path;
  return Path_rest{ rest, strlen(rest) };
}

void *File::operator new(size_t size) noexcept
{
  return malloc(size);
}

void File::operator delete(void *p) noexcept
{
  free(p);
}

void File::set_name(char const *path)
{
  size_t const n = strnlen(path, Name_max);
  memcpy(_name, path, n);
  _name[n] = 0;
}

// A directory below the mount point of its own node is asked itself: the
// node's mounted directory is the one above it, which would look the rest
// up from the wrong place.
int File::openat(char const *path, int flags, int mode, Ref<File> *out)
{
  Ref<File> fresh;
  int r;
  if (!mount_node)
    r = get_entry(path, flags, mode, &fresh);
  else
    {
      Ref<Mount_node> deepest, mounted;
      Path_rest const rest = find_mount(mount_node, path, &deepest, &mounted);
      File *dir = mounted.get() == mount_node.get() ? this : mounted->mounted.get();
      r = dir->get_entry(rest.text, flags, mode, &fresh);
      if (r >= 0 && !fresh->mount_node)
        fresh->mount_node = deepest;
    }
  if (r < 0)
    return r;
  fresh->set_name(path);
  *out = fresh;
  return r;
}

}
