import { create } from 'zustand';
import type { DocumentDTO } from '../bindings/models';

// The open project's documents; the workbench fills it, a project change empties it.
interface DocumentState {
  documents: DocumentDTO[];
  setDocuments: (documents: DocumentDTO[]) => void;
  clearDocuments: () => void;
}

export const useDocumentStore = create<DocumentState>()((set) => ({
  documents: [],
  setDocuments: (documents) => set({ documents }),
  clearDocuments: () => set({ documents: [] }),
}));
