import type { DocumentPreviewData } from '../../bindings/models';
import { escapeControls } from '../../utils/displayName';
import HtmlRenderer from './HtmlRenderer';
import TxtRenderer from './TxtRenderer';

interface Props {
  docData: DocumentPreviewData;
  highlightIds: string[];
  focusParagraphId?: string;
  onParagraphClick: (id: string) => boolean;
  onPageChange: (current: number, total: number) => void;
}

export default function DocumentRenderer({ docData, highlightIds, focusParagraphId, onParagraphClick, onPageChange }: Props) {
  if (docData.htmlAvailable)
    return (
      <HtmlRenderer
        url={docData.htmlFileUrl}
        title={escapeControls(docData.docName)}
        paragraphs={docData.paragraphs ?? []}
        highlightIds={highlightIds}
        focusParagraphId={focusParagraphId}
        onParagraphClick={onParagraphClick}
        onPageChange={onPageChange}
      />
    );
  return <TxtRenderer paragraphs={docData.paragraphs ?? []} highlightIds={highlightIds} focusParagraphId={focusParagraphId} onParagraphClick={onParagraphClick} />;
}
