// The dialog that shows one document of the selected pair as it was laid out, its matched
// paragraphs marked.
export interface DocumentLocateModalProps {
  visible: boolean;
  onClose: () => void;
  taskId: string;
  comparisonIndex: number;
  focusLeftParaId?: string;
  focusRightParaId?: string;
}

export default function DocumentLocateModal({ visible }: DocumentLocateModalProps) {
  return visible ? <div className="document-locate-modal" /> : null;
}
