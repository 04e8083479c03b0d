# Sourced by qt-mingw.sh and gdal-mingw.sh: takes a ready copy of a library for MinGW when there
# is one, and prints its folder and exits; returns when the caller must build it. Needs:
#   name, target, shared, cache   the library's folder name; where it goes in build/; the folder
#                                 of ready archives; the user's cache folder
#   usable DIR                    whether DIR holds the library
#   relocate DIR FINAL            makes DIR's package files name FINAL, where it will lie
#   what                          the library, for messages ("Qt", "GDAL")
#   say, fail                     messages
complete() { usable "$1" && [ -f "$1/.complete" ]; }

if complete "$target"; then
  echo "$target"
  exit 0
fi
mkdir -p "$(dirname "$target")"

if [ -f "$shared/$name.tar.xz" ]; then
  if [ -f "$shared/SHA256SUMS" ]; then
    (cd "$shared" && grep " $name.tar.xz\$" SHA256SUMS | sha256sum --check --quiet -) ||
      fail "$shared/$name.tar.xz does not match its SHA256SUMS: copy the archive again, or remove it to build $what from source"
  fi
  say "unpacking $shared/$name.tar.xz"
  tmp=$(mktemp -d "$(dirname "$target")/.$name.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  tar -C "$tmp" -xJf "$shared/$name.tar.xz" ||
    fail "$shared/$name.tar.xz does not unpack: copy it again, or remove it to build $what from source"
  usable "$tmp/$name" || fail "$shared/$name.tar.xz holds no $name/ with $what in it"
  relocate "$tmp/$name" "$target"
  touch "$tmp/$name/.complete"
  rm -rf "$target"
  mv "$tmp/$name" "$target"
  echo "$target"
  exit 0
fi

if complete "$cache"; then
  say "using the copy built earlier in $cache"
  rm -rf "$target"
  ln -s "$cache" "$target"
  echo "$target"
  exit 0
fi
