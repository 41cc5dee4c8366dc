# bash completion for the Ternvale map tools: palcount, palshift, xybake and
# boxdump. Installed under each program's name in bash-completion's folder,
# which loads it when one of them is first completed; it registers all four.
# It needs nothing of bash-completion itself, so it may also be sourced alone.

# The glob of names ending in .EXT, in any mix of cases: bmp -> *.[bB][mM][pP].
_ternvale_extension_glob() {
  local ext=$1 glob="" i char
  for ((i = 0; i < ${#ext}; i++)); do
    char=${ext:i:1}
    glob+="[${char,,}${char^^}]"
  done
  printf '*.%s' "$glob"
}

# Adds to COMPREPLY the folders beginning with WORD and the files beginning
# with it that end in one of the extensions.
_ternvale_add_files() {
  local word=$1 ext name
  shift
  while IFS= read -r name; do
    [ -n "$name" ] && COMPREPLY+=("$name")
  done < <(
    compgen -d -- "$word"
    for ext in "$@"; do
      compgen -f -X "!$(_ternvale_extension_glob "$ext")" -- "$word"
    done | while IFS= read -r name; do [ -d "$name" ] || printf '%s\n' "$name"; done
  )
}

# Adds the words beginning with WORD; those ending in "=" take no space after.
_ternvale_add_words() {
  local word=$1 choice
  shift
  for choice in "$@"; do
    if [[ $choice == "$word"* ]]; then
      COMPREPLY+=("$choice")
      [[ $choice == *= ]] && compopt -o nospace 2>/dev/null
    fi
  done
}

# What follows "--option=": bash replaces only the part after the "=" when
# "=" breaks words, as it does by default.
_ternvale_value() {
  local word=$1
  if [[ $COMP_WORDBREAKS == *=* ]]; then
    printf '%s' "${word#*=}"
  else
    printf '%s' "$word"
  fi
}

# The completion function: the word being completed is taken whole from the
# command line (up to the cursor), "=" included.
_ternvale_complete() {
  local program=${1##*/} line words word previous
  line=${COMP_LINE:0:COMP_POINT}
  read -r -a words <<<"$line"
  if [[ $line == *[[:space:]] ]]; then
    word=""
    previous=${words[${#words[@]} - 1]}
  else
    word=${words[${#words[@]} - 1]}
    previous=${words[${#words[@]} - 2]:-}
  fi
  COMPREPLY=()
  program=${program%.exe}
  case $program in
    palcount)
      _ternvale_add_files "$word" bmp
      ;;
    palshift)
      case $word in
        --pallette=*) _ternvale_add_words "$(_ternvale_value "$word")" gray reverse ;;
        --map=*) _ternvale_add_words "$(_ternvale_value "$word")" auto ;;
        --mapfile=*) _ternvale_add_files "$(_ternvale_value "$word")" map txt ;;
        --outfile=*) _ternvale_add_files "$(_ternvale_value "$word")" bmp ;;
        -*)
          _ternvale_add_words "$word" -c -g -p --mapfile= --map=auto --pallette=gray \
            --pallette=reverse --outfile=
          ;;
        *) _ternvale_add_files "$word" bmp ;;
      esac
      ;;
    xybake)
      if [ "$previous" = -o ]; then
        _ternvale_add_files "$word" xy
      elif [[ $word == --size=* ]]; then
        :  # a map size: nothing to offer
      elif [[ $word == -* ]]; then
        _ternvale_add_words "$word" --size= -o
      else
        _ternvale_add_files "$word" txt
      fi
      ;;
    boxdump)
      _ternvale_add_files "$word" pdb
      ;;
  esac
}

complete -o filenames -F _ternvale_complete palcount palshift xybake boxdump
