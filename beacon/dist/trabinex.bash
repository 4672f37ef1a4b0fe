# bash completion for trabinex
_trabinex() {
  local cur prev
  _init_completion || return
  case $prev in
    --config) _filedir cfg; return ;;
    --record | --render) _filedir '@(wav|flac|ogg|opus|mp3)'; return ;;
    --rate) COMPREPLY=($(compgen -W "8000 11025 16000 22050 24000 44100 48000" -- "$cur")); return ;;
    --chip) COMPREPLY=($(compgen -W "388 none" -- "$cur")); return ;;
    --ports) COMPREPLY=($(compgen -W "simulated direct" -- "$cur")); return ;;
    --audio) COMPREPLY=($(compgen -W "none default" -- "$cur")); return ;;
    --address) COMPREPLY=($(compgen -W "388" -- "$cur")); return ;;
    --every) COMPREPLY=($(compgen -W "1m 5m 10m 15m 1h" -- "$cur")); return ;;
    --repeat | --passes | --carrier) return ;;
    --wpm | --farnsworth) COMPREPLY=($(compgen -W "5 8 10 12 15 18 20 22 25 30 40 60" -- "$cur")); return ;;
    --weight) COMPREPLY=($(compgen -W "-20 -10 0 10 20" -- "$cur")); return ;;
    --tone) COMPREPLY=($(compgen -W "500 600 700 800 1000" -- "$cur")); return ;;
    --slow) COMPREPLY=($(compgen -W "1 3 6 10 30 60 120" -- "$cur")); return ;;
    --dfcw | --fsk) COMPREPLY=($(compgen -W "2 3 4.5 5 10" -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_parse_help "$1")" -- "$cur"))
  fi
}
complete -F _trabinex trabinex
