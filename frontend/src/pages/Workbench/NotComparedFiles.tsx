import type { NotComparedFileDTO } from '../../bindings/models';

// The project's documents a check went without, each with its reason: a bidder whose file could
// not be read is named here, or the table would look as if every bid had been compared.
export default function NotComparedFiles({ files }: { files: NotComparedFileDTO[] }) {
  if (files.length === 0) return null;
  return (
    <div className="wb-not-compared-files" data-testid="not-compared">
      <span className="wb-not-compared-head">未参与比对的文件（{files.length} 个）：</span>
      {files.map((f, i) => (
        <span key={i} className="wb-not-compared-file" data-testid="not-compared-file">
          <b>{f.name}</b>
          {f.type === 'bidding' && '（招标文件）'}：{f.reason || '原因未知'}
        </span>
      ))}
    </div>
  );
}
