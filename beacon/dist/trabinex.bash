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
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_parse_help "$1")" -- "$cur"))
  fi
}
complete -F _trabinex trabinex
