#!/usr/bin/env bash
# Makes the needed-files folder: the six atlases the segmentation modules
# read ("atl_PD", "atl_T2", "atl_T1", "atl_csf", "atl_gm", "atl_wm", each
# ".kes.gz") and MANIFEST.txt, from brain images that Debian packages carry:
#   mricron-data (binary)      ch2.nii.gz, ch2bet.nii.gz (Colin27)
#   insighttoolkit5 (source)   three BrainWeb images of its .ExternalData/MD5
#
#   scripts/needed-files.sh [BUILD_DIR]      (default: build)
#
# Prints the folder on the standard output, messages on the standard error.
# Nothing is done while the folder's manifest matches this recipe and its
# files their checksums.  Once BUILD_DIR/app/Lumivex exists, the files are
# also copied into BUILD_DIR/app/.LumivexNeededFiles/, the program's default
# needed-files folder.
#
#   LUMIVEX_DATA_DIR       cache for the downloads and the folder
#                          (default: ~/.cache/lumivex); outside the repo or
#                          in a folder git ignores (a build folder)
#   LUMIVEX_NEEDED_FILES   a folder of one's own: used as it is when it holds
#                          the six atlases
#   LUMIVEX_REQUIRE_DATA   1: a failed download or generation fails the script
#                          (the default when CI=true); otherwise it warns,
#                          prints an empty line and the real-data tests skip
#
# The packages are fetched with apt-get through a private package list kept
# in the cache (deb and deb-src lines made from the machine's own Debian
# sources), so the machine's apt configuration is left as it is and no root
# is needed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$top/$build" ;; esac
tool="$build/tools/needed-files/lumivex-needed-files"
data=${LUMIVEX_DATA_DIR:-${HOME:-/tmp}/.cache/lumivex}
out="$data/needed-files"
require=${LUMIVEX_REQUIRE_DATA:-}
if [ -z "$require" ] && [ "${CI:-}" = true ]; then require=1; fi

atlases=(atl_PD atl_T2 atl_T1 atl_csf atl_gm atl_wm)

# Pinned sources, each checked by its own checksum.
mricron_package=mricron-data
mricron_version=1.2.20211006+dfsg-4
ch2_sha256=a009051127f64dc3dd554d5f5b589870ea72106d9642c21b4e7093e478cfc309
ch2bet_sha256=592a2d20abdf36eefcb540ca8958428040edffc1bc1a18ba1dcfbabac77c5dd1
itk_package=insighttoolkit5
itk_version=5.2.1-5+deb12u1
brainweb_t1_md5=aa0a1e072e0c39fb8b26a769b5a54b68
brainweb_t2_md5=d045320797977db7787a76eaa30cd95c
brainweb_pd_md5=0b2135e2035e5bd84d82f4929e68fbdc

say() { echo "needed-files: $*" >&2; }

give_up() {
  say "$*"
  if [ "$require" = 1 ]; then
    say "failed (LUMIVEX_REQUIRE_DATA=1)"
    exit 1
  fi
  say "continuing without the needed files: the tests on real data will be skipped"
  echo ""
  exit 0
}

holds_atlases() {
  local folder=$1 name
  for name in "${atlases[@]}"; do [ -s "$folder/$name.kes.gz" ] || return 1; done
}

if [ -n "${LUMIVEX_NEEDED_FILES:-}" ]; then
  if holds_atlases "$LUMIVEX_NEEDED_FILES"; then
    say "using LUMIVEX_NEEDED_FILES=$LUMIVEX_NEEDED_FILES as it is"
    echo "$LUMIVEX_NEEDED_FILES"
    exit 0
  fi
  give_up "LUMIVEX_NEEDED_FILES=$LUMIVEX_NEEDED_FILES does not hold the six atlases"
fi

# Generated files are never committed: inside the tree, only an ignored
# folder (a build folder) will do.
case "$data/" in
"$top"/*)
  if ! git -C "$top" check-ignore -q "$data/needed-files" 2>/dev/null; then
    give_up "LUMIVEX_DATA_DIR must lie outside the source tree or in a folder git ignores"
  fi
  ;;
esac
mkdir -p "$data" || give_up "cannot create $data"
exec 9>"$data/.lock"
flock 9

# The recipe: this script and the code that makes the files.  A change in
# any of them makes the folder again.
recipe_files=(
  "$top/scripts/needed-files.sh"
  "$top"/tools/needed-files/*.h "$top"/tools/needed-files/*.cpp "$top"/tools/needed-files/main/*.cpp
  "$top/tools/phantom/Grid.h" "$top/tools/phantom/TissuePriors.h" "$top/tools/phantom/TissuePriors.cpp"
  "$top/tools/phantom/Signal.h" "$top/tools/phantom/Signal.cpp"
)
code=$(cat "${recipe_files[@]}" | sha256sum | cut -d' ' -f1)

up_to_date() {
  local manifest="$out/MANIFEST.txt"
  [ -f "$manifest" ] && grep -qxF "code: $code" "$manifest" || return 1
  [ "$(grep -c '^file: ' "$manifest")" -eq ${#atlases[@]} ] || return 1
  (cd "$out" && grep '^file: ' MANIFEST.txt | awk '{print $3 "  " $2}' | sha256sum -c --quiet --status)
}

sources="$data/sources"
sources_ok() {
  [ -f "$sources/PACKAGES" ] || return 1
  echo "$ch2_sha256  $sources/ch2.nii.gz" | sha256sum -c --quiet --status || return 1
  echo "$ch2bet_sha256  $sources/ch2bet.nii.gz" | sha256sum -c --quiet --status || return 1
  printf '%s  %s\n' "$brainweb_t1_md5" "$sources/brainweb_t1.mha" "$brainweb_t2_md5" "$sources/brainweb_t2.mha" \
    "$brainweb_pd_md5" "$sources/brainweb_pd.mha" | md5sum -c --quiet --status
}

# A private apt state in the cache: the machine's Debian sources as deb and
# deb-src lines.
apt_opts=()
setup_apt() {
  local state="$data/apt" list
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  list="$state/sources.list"
  # shellcheck disable=SC2016 # apt expands the $(FIELD) names itself
  apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
    2>/dev/null | grep -i 'debian' | sort -u | while read -r uri suite component; do
    echo "deb $uri $suite $component"
    echo "deb-src $uri $suite $component"
  done >"$list.new" || true
  if [ ! -s "$list.new" ]; then
    rm -f "$list.new"
    give_up "the machine's apt sources list no Debian archive to fetch the atlas sources from"
  fi
  mv "$list.new" "$list"
  apt_opts=(-o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=$state/none" -o "Dir::State::Lists=$state/lists"
    -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=true" -o "APT::Sandbox::User=$(id -un)")
  say "reading the package lists of $(awk '/^deb /{print $2, $3}' "$list" | paste -sd, -)"
  apt-get -qq --error-on=any "${apt_opts[@]}" update >&2 || give_up "cannot read the Debian package lists (no network to the Debian archive?)"
}

# fetch PACKAGE VERSION APT-GET-VERB...: the pinned version, else the version
# the lists offer.
fetch() {
  local package=$1 version=$2
  shift 2
  if apt-get -qq "${apt_opts[@]}" "$@" "$package=$version" >&2 2>"$data/apt/last-error"; then return 0; fi
  say "$package $version is not offered; trying the version the lists offer"
  apt-get -qq "${apt_opts[@]}" "$@" "$package" >&2 2>"$data/apt/last-error" && return 0
  cat "$data/apt/last-error" >&2
  return 1
}

# The first file of the folder whose name matches the pattern.
first_match() { find "$1" -maxdepth 1 -name "$2" | sort | head -n1; }

fetch_sources() {
  sources_ok && return 0
  say "fetching the source images into $data (about 300 MB, once)"
  setup_apt
  local downloads="$data/downloads"
  rm -rf "$downloads" "$sources.new"
  mkdir -p "$downloads" "$sources.new"
  (cd "$downloads" && fetch "$mricron_package" "$mricron_version" download) ||
    give_up "cannot download $mricron_package from the Debian archive"
  (cd "$downloads" && fetch "$itk_package" "$itk_version" source --download-only) ||
    give_up "cannot download the $itk_package source package from the Debian archive"
  local deb dsc orig
  deb=$(first_match "$downloads" "${mricron_package}_*.deb")
  dsc=$(first_match "$downloads" "${itk_package}_*.dsc")
  orig=$(first_match "$downloads" "${itk_package}_*.orig.tar.*")
  if [ -z "$deb" ] || [ -z "$dsc" ] || [ -z "$orig" ]; then give_up "the downloads in $downloads are incomplete"; fi
  say "unpacking ch2 from $(basename "$deb") and BrainWeb from $(basename "$orig")"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$sources.new" --strip-components=5 \
    ./usr/share/mricron/templates/ch2.nii.gz ./usr/share/mricron/templates/ch2bet.nii.gz ||
    give_up "$(basename "$deb") holds no ch2.nii.gz and ch2bet.nii.gz"
  tar -x -f "$orig" -C "$downloads" --wildcards --no-anchored \
    ".ExternalData/MD5/$brainweb_t1_md5" ".ExternalData/MD5/$brainweb_t2_md5" ".ExternalData/MD5/$brainweb_pd_md5" ||
    give_up "$(basename "$orig") holds not the three BrainWeb images"
  local kind md5
  for kind in t1 t2 pd; do
    md5=brainweb_${kind}_md5
    # The MetaImage reader goes by the name's extension.
    mv "$(find "$downloads" -path "*/.ExternalData/MD5/${!md5}" | head -n1)" "$sources.new/brainweb_$kind.mha"
  done
  {
    echo "package: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version) (binary)"
    echo "package: $itk_package $(sed -n 's/^Version: //p' "$dsc" | head -n1) (source)"
  } >"$sources.new/PACKAGES"
  rm -rf "$sources"
  mv "$sources.new" "$sources"
  sources_ok || give_up "the unpacked source images do not match their checksums"
  rm -rf "$downloads" "$data/apt/lists" "$data/apt/cache"
}

generate() {
  [ -x "$tool" ] || give_up "$tool is not built (build the target lumivex-needed-files first)"
  fetch_sources
  local work="$out.new.$$"
  rm -rf "$work"
  mkdir -p "$work"
  {
    echo "# Lumivex needed files: made by scripts/needed-files.sh, never edited by hand"
    echo "recipe: lumivex atlases 2"
    echo "code: $code"
    cat "$sources/PACKAGES"
    echo "source: ch2.nii.gz sha256 $ch2_sha256"
    echo "source: ch2bet.nii.gz sha256 $ch2bet_sha256"
    echo "source: BrainWeb T1 md5 $brainweb_t1_md5"
    echo "source: BrainWeb T2 md5 $brainweb_t2_md5"
    echo "source: BrainWeb PD md5 $brainweb_pd_md5"
  } >"$work/MANIFEST.head"
  say "making the atlases"
  if ! "$tool" --ch2 "$sources/ch2.nii.gz" --ch2bet "$sources/ch2bet.nii.gz" --t1 "$sources/brainweb_t1.mha" \
    --t2 "$sources/brainweb_t2.mha" --pd "$sources/brainweb_pd.mha" --out "$work" --manifest-head "$work/MANIFEST.head"; then
    rm -rf "$work"
    give_up "making the atlases failed"
  fi
  rm -f "$work/MANIFEST.head"
  local name
  for name in "${atlases[@]}"; do
    chmod 644 "$work/$name.kes.gz"
    echo "file: $name.kes.gz $(sha256sum "$work/$name.kes.gz" | cut -d' ' -f1)" >>"$work/MANIFEST.txt"
  done
  rm -rf "$out.old"
  [ ! -e "$out" ] || mv "$out" "$out.old"
  mv "$work" "$out"
  rm -rf "$out.old"
  say "made $out"
}

if up_to_date; then
  say "up to date ($out)"
else
  generate
  up_to_date || give_up "the new folder does not match its manifest"
fi

# The program's default folder, once the program exists.
if [ -x "$build/app/Lumivex" ]; then
  installed="$build/app/.LumivexNeededFiles"
  mkdir -p "$installed"
  for file in "${atlases[@]/%/.kes.gz}" MANIFEST.txt; do
    if ! cmp -s "$out/$file" "$installed/$file"; then
      cp "$out/$file" "$installed/.$file.new"
      mv "$installed/.$file.new" "$installed/$file"
    fi
  done
fi

echo "$out"
