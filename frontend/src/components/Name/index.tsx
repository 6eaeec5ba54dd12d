import { escapeControls } from '../../utils/displayName';

/**
 * A file, bidder or project name as the screen shows it: escaped (see displayName) and in its own
 * bidirectional isolate, so that it cannot reorder the text laid out beside it.
 */
export default function Name({ text, className }: { text: string; className?: string }) {
  return <bdi className={className}>{escapeControls(text)}</bdi>;
}
