import { Modal } from 'antd';

const sections = [
  ['一、创建与选择项目', '进入工作台前需先创建或选择一个项目，所有文档与查重结果均归属于项目。'],
  [
    '二、导入文档',
    '支持 docx / doc / pdf / txt / xlsx / xls 等格式。点击「导入投标」选择需查重的投标文件， 如需过滤招标模板内容，可先通过「导入招标」导入招标文件并开启招标过滤。',
  ],
  [
    '三、开始查重',
    '导入至少 2 个文档后点击「开始查重」，系统将两两比对文档，依次检测重复段落、数字雷同、 重复图片与文档属性，并给出风险等级。',
  ],
  ['四、查看结果与导出报告', '比对完成后可逐条查看匹配详情、原文定位，点击「报告」可导出查重报告， 便于存档与评审使用。'],
];

export default function HelpModal({ open, onClose }: { open: boolean; onClose: () => void }) {
  return (
    <Modal title="帮助中心" open={open} onCancel={onClose} footer={null} width={520} styles={{ body: { maxHeight: '60vh', overflowY: 'auto' } }}>
      {sections.map(([title, text]) => (
        <section key={title} className="help-section">
          <div className="help-title">{title}</div>
          <div className="help-text">{text}</div>
        </section>
      ))}
    </Modal>
  );
}
